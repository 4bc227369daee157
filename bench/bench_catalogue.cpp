// The benchmark build's model table: the program's own, with one entry pinned to
// a real-size model of random weights that bench_models.sh made, named by
//   QUELVORANT_BENCH_MODEL="ID|FILE|BYTES|SHA256"
// so the program finds, checks and loads it as it would the published file.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/catalogue.h"

// The program's table, under another name.
#define catalogue product_catalogue
#include "engine/catalogue_table.cpp"
#undef catalogue

namespace quelvorant::engine {
namespace {

struct BenchTable {
    std::string variable;  // the entry's fields point into it
    std::vector<CatalogueEntry> entries;
};

BenchTable make_table() {
    BenchTable table;
    const auto product = product_catalogue();
    table.entries.assign(product.begin(), product.end());
    const char* value = std::getenv("QUELVORANT_BENCH_MODEL");
    if (value == nullptr) return table;
    table.variable = value;
    std::vector<std::string_view> fields;
    std::string_view rest = table.variable;
    for (auto bar = rest.find('|'); bar != std::string_view::npos; bar = rest.find('|')) {
        fields.push_back(rest.substr(0, bar));
        rest.remove_prefix(bar + 1);
    }
    fields.push_back(rest);
    if (fields.size() != 4) return table;
    for (auto& entry : table.entries) {
        if (entry.id != fields[0] || !entry.pin) continue;
        entry.file = fields[1];
        entry.pin->bytes = std::strtoull(std::string(fields[2]).c_str(), nullptr, 10);
        entry.pin->sha256 = fields[3];
    }
    return table;
}

}  // namespace

std::span<const CatalogueEntry> catalogue() {
    static const BenchTable table = make_table();
    return table.entries;
}

}  // namespace quelvorant::engine
