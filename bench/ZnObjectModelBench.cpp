// Costs of the object model and the trace prologue that nearly every call pays.
#include <benchmark/benchmark.h>

#include "core/ZnCustomContainerObject.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnProfiler.h"
#include "core/ZnTrace.h"

namespace {

class CZnBenchLevel1 : public CZnCustomContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnBenchLevel1)
};
class CZnBenchLevel2 : public CZnBenchLevel1 {
    ZN_DECLARE_RUNTIME_CLASS(CZnBenchLevel2)
};
class CZnBenchLevel3 : public CZnBenchLevel2 {
    ZN_DECLARE_RUNTIME_CLASS(CZnBenchLevel3)
};

} // namespace

ZN_IMPLEMENT_DYNCREATE(CZnBenchLevel1, CZnCustomContainerObject)
ZN_IMPLEMENT_DYNCREATE(CZnBenchLevel2, CZnBenchLevel1)
ZN_IMPLEMENT_DYNCREATE(CZnBenchLevel3, CZnBenchLevel2)

// Is-a test against a base five levels up: one compare and one byte read.
static void BM_IsKindOfDeepBase(benchmark::State& state) {
    CZnBenchLevel3 object;
    CZnObject* base = &object;
    const ZnRuntimeClass* wanted = CZnContainerObject::GetThisClass();
    for (auto _ : state)
        benchmark::DoNotOptimize(base->IsKindOf(wanted));
}
BENCHMARK(BM_IsKindOfDeepBase);

static void BM_PinAndUnpin(benchmark::State& state) {
    CZnCustomObject object;
    for (auto _ : state) {
        object.AddRef();
        benchmark::DoNotOptimize(object.Release());
    }
}
BENCHMARK(BM_PinAndUnpin)->Threads(1)->Threads(4);

// Lookup with a class check and a pin, as a message receiver does.
static void BM_IndexLookupAndPin(benchmark::State& state) {
    CZnBenchLevel3 object;
    const uint32_t index = object.GetObjectIndex();
    for (auto _ : state) {
        CZnObject* found = CZnObjectIndexTable::Global().Lookup(nullptr, index, CZnBenchLevel1::GetThisClass(),
                                                                false, true);
        benchmark::DoNotOptimize(found);
        found->Release();
    }
}
BENCHMARK(BM_IndexLookupAndPin);

static int TracedCall(int value) {
    ZN_TRACE();
    return value + 1;
}

static void BM_TracedCall(benchmark::State& state) {
    int value = 0;
    for (auto _ : state)
        value = TracedCall(value);
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_TracedCall);

static int ProfiledCall(int value) {
    ZN_PROFILE();
    return value + 1;
}

// Profiled call on a thread whose profiler is off, then on (two thread CPU samples).
static void BM_ProfiledCall(benchmark::State& state) {
    ZnProfiler profiler;
    profiler.SetEnabled(state.range(0) != 0);
    SetCurrentProfiler(&profiler);
    int value = 0;
    for (auto _ : state)
        value = ProfiledCall(value);
    benchmark::DoNotOptimize(value);
    SetCurrentProfiler(nullptr);
}
BENCHMARK(BM_ProfiledCall)->Arg(0)->Arg(1);
