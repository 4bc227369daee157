// quelvorant-model-pin: prints where the default speech model is published and
// how to check it, so that scripts fetch exactly what the program would.
//
//   quelvorant-model-pin [MODEL_ID]
//
// One "key value" line each: file, url, sha256, bytes. Exit code 1 for an
// unknown id or a model without a pin.

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/settings.h"
#include "engine/catalogue.h"
#include "engine/download.h"

int main(int argc, char** argv) {
    using namespace quelvorant;
    const std::string id = argc > 1 ? argv[1] : Settings{}.model;
    const engine::CatalogueEntry* entry = engine::find_model(id);
    if (entry == nullptr || !entry->pin) {
        fmt::print(stderr, "quelvorant-model-pin: no published file for the model \"{}\"\n", id);
        return 1;
    }
    fmt::print("file {}\nurl {}\nsha256 {}\nbytes {}\n", entry->file, engine::model_url(*entry, *entry->pin),
               entry->pin->sha256, entry->pin->bytes);
    return 0;
}
