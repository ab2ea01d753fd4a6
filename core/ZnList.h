#pragma once
// The program's doubly linked list. Values are embedded in the nodes (strings, byte
// buffers, messages) or are pointers; removing a node destroys its value. A list of
// owned object pointers deletes them with DeleteAll.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

template <class T>
class ZnList {
public:
    struct Node {
        Node* previous = nullptr;
        Node* next = nullptr;
        T value{};
    };

    ZnList() = default;
    ZnList(const ZnList&) = delete;
    ZnList& operator=(const ZnList&) = delete;
    ZnList(ZnList&& other) noexcept { Steal(other); }
    ZnList& operator=(ZnList&& other) noexcept
    {
        if (this != &other) {
            RemoveAll();
            Steal(other);
        }
        return *this;
    }
    ~ZnList() { RemoveAll(); }

    Node* GetHead() const { return m_head; }
    Node* GetTail() const { return m_tail; }
    int32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // A new node at the tail holding value; returns the node.
    Node* AddTail(T value)
    {
        Node* node = LinkTail();
        node->value = std::move(value);
        return node;
    }
    // A new node at the tail holding an empty value, returned for filling.
    T& AddTail() { return LinkTail()->value; }

    // Unlinks the node, destroys its value and frees it.
    void RemoveAt(Node* node)
    {
        if (!node)
            return;
        (node->previous ? node->previous->next : m_head) = node->next;
        (node->next ? node->next->previous : m_tail) = node->previous;
        delete node;
        --m_count;
    }
    void RemoveHead() { RemoveAt(m_head); }

    void RemoveAll()
    {
        for (Node* node = m_head; node;) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }

    // For lists of owned object pointers: deletes every object, then every node.
    void DeleteAll()
    {
        static_assert(std::is_pointer_v<T>, "DeleteAll is for lists of owned pointers");
        for (Node* node = m_head; node; node = node->next) {
            delete node->value;
            node->value = nullptr;
        }
        RemoveAll();
    }

    // Range-for over the values, head to tail.
    class Iterator {
    public:
        explicit Iterator(Node* node) : m_node(node) {}
        T& operator*() const { return m_node->value; }
        Iterator& operator++()
        {
            m_node = m_node->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        Node* m_node;
    };
    Iterator begin() const { return Iterator(m_head); }
    Iterator end() const { return Iterator(nullptr); }

private:
    Node* LinkTail()
    {
        Node* node = new Node;
        node->previous = m_tail;
        (m_tail ? m_tail->next : m_head) = node;
        m_tail = node;
        ++m_count;
        return node;
    }

    void Steal(ZnList& other) noexcept
    {
        m_head = std::exchange(other.m_head, nullptr);
        m_tail = std::exchange(other.m_tail, nullptr);
        m_count = std::exchange(other.m_count, 0);
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    int32_t m_count = 0;
};
