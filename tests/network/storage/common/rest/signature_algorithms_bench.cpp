#include <benchmark/benchmark.h>

#include <vector>

#include "core/network/storage/common/rest/signature_algorithms.h"

namespace {

using namespace Network::Storage;

// Throughput of hashing a request body, per core.
void BM_Sha256(benchmark::State& state) {
  std::vector<uint8_t> data(state.range(0), 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(GetSha256().Compute(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(4096)->Arg(1 << 20)->ThreadRange(1, 2);

// A signing key chain is a handful of short HMACs; measure both the short
// case and bulk throughput.
void BM_HmacSha256(benchmark::State& state) {
  std::vector<uint8_t> key(32, 0x0b);
  std::vector<uint8_t> data(state.range(0), 0x5a);
  for (auto _ : state)
    benchmark::DoNotOptimize(GetHmacSha256().Compute(key.data(), key.size(), data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_HmacSha256)->Arg(64)->Arg(4096)->Arg(1 << 20)->ThreadRange(1, 2);

void BM_HmacSha1(benchmark::State& state) {
  std::vector<uint8_t> key(40, 0x0b);
  std::vector<uint8_t> data(state.range(0), 0x5a);
  for (auto _ : state)
    benchmark::DoNotOptimize(GetHmacSha1().Compute(key.data(), key.size(), data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_HmacSha1)->Arg(64)->Arg(4096)->ThreadRange(1, 2);

}  // namespace
