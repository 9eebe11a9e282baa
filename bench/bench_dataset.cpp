// Dataset locate: 100,000 lookups against a 100,000-row result set, by one and by two key fields.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/dataset.h"

namespace {

using kaven::data::Column;
using kaven::data::Dataset;
using kaven::data::FieldType;
using kaven::data::Row;
using kaven::data::Value;

// Measures Dataset::locate on rows made in memory, with no database involved. Two benchmarks
// repeat the same list of random searches over a data set loaded once; the third times a single
// search on a freshly loaded one. kRows is both the number of rows and the number of searches, and
// the searched numbers stay below it, so each has a matching row.
constexpr int kRows = 100'000;

// cardid and cardno are unique, while ctrlno repeats every 64 rows: row 130 holds 130, 2 and
// "card-130".
void loadCards(Dataset& cards) {
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        rows.push_back({Value::integer(i), Value::integer(i % 64), Value::text("card-" + std::to_string(i))});
    cards.load({{"cardid", FieldType::Integer}, {"ctrlno", FieldType::Integer}, {"cardno", FieldType::Text}},
               std::move(rows));
}

// Search texts as a converter passes them: zero-padded numbers, in random order.
std::vector<std::string> searchTexts() {
    // The fixed seed repeats the same searches from run to run, which keeps timings comparable.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, kRows - 1);
    std::vector<std::string> texts;
    texts.reserve(kRows);
    // Three zeros go in front whatever the length, so 57 becomes "00057".
    for (int i = 0; i < kRows; ++i)
        texts.push_back("000" + std::to_string(pick(random)));
    return texts;
}

void BM_LocateIntegerKey(benchmark::State& state) {
    Dataset cards;
    loadCards(cards);
    const auto texts = searchTexts();
    for (auto _ : state) {
        // Adding up the results and handing over the sum keeps the compiler from dropping the
        // lookups.
        std::size_t found = 0;
        for (const auto& text : texts)
            found += cards.locate("cardid", {text});
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LocateIntegerKey)->Unit(benchmark::kMillisecond);

void BM_LocateTwoFieldKey(benchmark::State& state) {
    Dataset cards;
    loadCards(cards);
    const auto texts = searchTexts();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& text : texts) {
            // stoi drops the leading zeros, so "000130" gives 130 and the keys "2" and "card-130".
            // Building these strings is part of the measured time.
            const int id = std::stoi(text);
            found += cards.locate("ctrlno;cardno", {std::to_string(id % 64), "card-" + std::to_string(id)});
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LocateTwoFieldKey)->Unit(benchmark::kMillisecond);

// The first locate on a key builds its index over every row.
void BM_FirstLocateBuildsIndex(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new object in each iteration, because an index built earlier would make the search
        // cheap.
        Dataset cards;
        loadCards(cards);
        state.ResumeTiming();
        benchmark::DoNotOptimize(cards.locate("cardid", {"12"}));
    }
}
BENCHMARK(BM_FirstLocateBuildsIndex)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
