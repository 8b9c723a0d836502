// Registry store: value reads and writes per second, and enumerating 10,000 subkeys.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace {

using namespace zeq::reg;

// A scratch hive for one benchmark run.
class ScratchHive {
public:
    explicit ScratchHive(const char* name)
        : m_dir(std::filesystem::temp_directory_path() /
                ("zeq-bench-" + std::to_string(::getpid()) + "-" + name)) {
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        Hive::Open(m_dir / "bench.hive", MachineRootSecurity(), 1, m_hive);
        CreateResult r;
        m_hive->CreateKey(m_hive->Root(), u"Software\\ZEQ\\KestrixService\\DEV0000", {}, r);
        m_key = r.key;
    }
    ~ScratchHive() {
        m_hive.reset();
        std::filesystem::remove_all(m_dir);
    }
    Hive& operator*() const { return *m_hive; }
    KeyId Key() const { return m_key; }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<Hive> m_hive;
    KeyId m_key = 0;
};

const std::vector<uint8_t> kDword = {1, 0, 0, 0};

// Each write is one durable transaction (fsync of the write-ahead log).
void BM_SetValue(benchmark::State& state) {
    ScratchHive hive("set");
    for (auto _ : state) {
        benchmark::DoNotOptimize((*hive).SetValue(hive.Key(), u"InquiryScan", kRegDword, kDword));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValue)->UseRealTime();  // bound by the disk's sync, not the processor

// Writes grouped in one transaction, as an import does.
void BM_SetValueBatched(benchmark::State& state) {
    ScratchHive hive("batch");
    for (auto _ : state) {
        (*hive).Batch([&] {
            for (int i = 0; i < 100; ++i) {
                (*hive).SetValue(hive.Key(), u"InquiryScan", kRegDword, kDword);
            }
            return Status::Ok;
        });
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SetValueBatched)->UseRealTime();

void BM_QueryValue(benchmark::State& state) {
    ScratchHive hive("query");
    (*hive).SetValue(hive.Key(), u"PassiveConnectMode", kRegDword, kDword);
    Value value;
    for (auto _ : state) {
        benchmark::DoNotOptimize((*hive).QueryValue(hive.Key(), u"passiveconnectmode", value));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryValue);

void BM_OpenKeyByPath(benchmark::State& state) {
    ScratchHive hive("open");
    KeyId key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            (*hive).OpenKey((*hive).Root(), u"software\\zeq\\kestrixservice\\dev0000", Access{}, key));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenKeyByPath);

// Index by index from 0 to the end, as the kernel and Win32 enumerations walk.
void BM_Enumerate10000Keys(benchmark::State& state) {
    ScratchHive hive("enum");
    (*hive).Batch([&] {
        for (int i = 0; i < 10'000; ++i) {
            CreateResult r;
            char16_t name[16];
            const std::string text = "Default" + std::to_string(i);
            std::copy(text.begin(), text.end(), name);
            (*hive).CreateKey(hive.Key(), std::u16string_view(name, text.size()), {}, r);
        }
        return Status::Ok;
    });
    SubkeyEntry entry;
    for (auto _ : state) {
        uint32_t index = 0;
        while ((*hive).EnumKey(hive.Key(), index, entry) == Status::Ok) {
            ++index;
        }
        benchmark::DoNotOptimize(index);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_Enumerate10000Keys)->Unit(benchmark::kMillisecond);

}  // namespace
