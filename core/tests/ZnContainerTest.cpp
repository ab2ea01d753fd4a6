/*
 * Exercises the linked list, the byte buffer list and the growing ring queues through sequences of
 * adds and removals. The list tests check links, count and ownership at each edge, down to the
 * empty list. The queue tests push and pop until the contents wrap round the end, then force
 * growth and check that values still come out in the order they went in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ZnByteBufferList.h"
#include "core/ZnObjectHelpers.h"
#include "core/ZnRingQueue.h"
#include "core/ZnStringList.h"

namespace {

std::vector<std::u16string> Values(const ZnStringList& list)
{
    std::vector<std::u16string> out;
    for (const std::u16string& s : list)
        out.push_back(s);
    return out;
}

TEST(ZnList, AddRemoveKeepsLinksAndCount)
{
    ZnStringList list;
    auto* a = list.AddTail(u"a");
    auto* b = list.AddTail(u"b");
    list.AddTail().append(u"c"); // embedded value filled in place
    EXPECT_EQ(Values(list), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    list.RemoveAt(b);
    EXPECT_EQ(Values(list), (std::vector<std::u16string>{u"a", u"c"}));
    list.RemoveAt(a);
    // With one node left, head and tail are the same node and nothing precedes it.
    EXPECT_EQ(list.GetHead(), list.GetTail());
    EXPECT_EQ(list.GetHead()->previous, nullptr);
    list.RemoveHead();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    list.RemoveHead(); // empty: nothing

    ZnByteBufferList buffers;
    buffers.AddTail().WriteUInt32(7);
    buffers.AddTail().WriteUInt32(8);
    uint32_t v = 0;
    ASSERT_TRUE(buffers.GetHead()->value.ReadUInt32(v));
    EXPECT_EQ(v, 7u);
    buffers.RemoveHead();
    EXPECT_EQ(buffers.GetCount(), 1);
}

// Keeps a tally of living objects in the caller's variable, so deletions show up as a falling
// number.
struct Counted {
    explicit Counted(int& alive) : m_alive(alive) { ++m_alive; }
    virtual ~Counted() { --m_alive; }
    int& m_alive;
};

TEST(ZnList, DeleteAllDeletesOwnedObjects)
{
    int alive = 0;
    ZnList<Counted*> objects;
    objects.AddTail(new Counted(alive));
    objects.AddTail(new Counted(alive));
    EXPECT_EQ(alive, 2);
    // Deletes the objects the pointers refer to as well as the nodes.
    objects.DeleteAll();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(objects.GetCount(), 0);

    Counted* one = new Counted(alive);
    DeleteOwnedObject(one);
    // The helper takes the pointer by reference and sets it to null after deleting.
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(alive, 0);
}

TEST(ZnIntQueue, GrowsKeepingOrderAcrossTheWrap)
{
    ZnIntQueue queue;
    int32_t out = -1;
    // Popping an empty queue returns 0 and leaves the output untouched.
    EXPECT_EQ(queue.Pop(out), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(queue.GetSize(), 0);

    int32_t next = 0, expected = 0;
    for (int i = 0; i < 17; ++i)
        queue.Push(next++);
    EXPECT_EQ(queue.GetSize(), 32);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(queue.Pop(out), 1);
        EXPECT_EQ(out, expected++);
    }
    for (int i = 0; i < 20; ++i) // wraps, then grows to 64 with the ring wrapped
        queue.Push(next++);
    EXPECT_EQ(queue.GetCount(), 27);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(queue.Pop(out), 1);
        EXPECT_EQ(out, expected++);
    }
    // After the pops 17 values remain; 30 more make 47, too many for 32 slots, so the ring doubles
    // to 64 while wrapped.
    for (int i = 0; i < 30; ++i)
        queue.Push(next++);
    EXPECT_EQ(queue.GetSize(), 64);
    ASSERT_EQ(queue.Peek(out), 1);
    EXPECT_EQ(out, expected);
    while (queue.Pop(out) == 1)
        EXPECT_EQ(out, expected++);
    EXPECT_EQ(expected, next);
}

TEST(ZnRingQueue, WrappedFullRingDoublesInOrder)
{
    ZnRingQueue<int32_t, 4> queue;
    int32_t out = 0;
    for (int32_t v : {0, 1, 2, 3})
        queue.Push(v);
    // Frees the first two slots, which the next two pushes reuse.
    queue.Pop(out);
    queue.Pop(out);
    queue.Push(4);
    queue.Push(5); // full and wrapped: tail 1, head 2
    queue.Push(6); // doubles to 8
    EXPECT_EQ(queue.GetSize(), 8);
    std::vector<int32_t> got;
    while (queue.Pop(out) == 1)
        got.push_back(out);
    EXPECT_EQ(got, (std::vector<int32_t>{2, 3, 4, 5, 6}));

    ZnRingQueue<int32_t, 1> tiny;
    tiny.Push(1);
    tiny.Push(2);
    // The smallest ring also grows by doubling.
    EXPECT_EQ(tiny.GetSize(), 2);
}

} // namespace
