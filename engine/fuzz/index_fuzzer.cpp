// Damaged "engine.bin" content must be refused or give an engine whose lookups stay in
// bounds.
#include <cstdint>
#include <filesystem>
#include <unistd.h>

#include "engine/FilterEngine.h"

using namespace tessiva::engine;

static std::shared_ptr<FilterRuleStorage> emptyStorage() {
    static std::shared_ptr<FilterRuleStorage> storage = [] {
        // An array, not a pointer to a literal, because mkstemp writes the chosen name over the
        // X's.
        char name[] = "/tmp/tessiva-index-fuzz-XXXXXX";
        int fd = ::mkstemp(name);
        ::unlink(name);
        const std::uint8_t header[8] = {'F', 'R', 'S', '0', 0, 0, 0, 0};
        if (::write(fd, header, sizeof header) != sizeof header) std::abort();
        // The file has no name by now, so this descriptor is the one way left to reach it.
        return FilterRuleStorage::adopt(fd);
    }();
    return storage;
}

const PublicSuffixRules& suffixes() {
    // Plain, wildcard and exception rules; under "co.uk" the first lookup's host has the
    // registrable domain "example.co.uk".
    static const PublicSuffixRules rules = makePublicSuffixRules("uk\nco.uk\n*.wild\n!open.wild\n");
    return rules;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bytes::Buffer buffer(data, data + size);
    // FilterEngineError is the one accepted refusal; another exception escapes and the fuzzer
    // reports a crash.
    try {
        auto engine = FilterEngine::fromIndexData(emptyStorage(), buffer, suffixes());
        engine->findAll({"https://a.b.example.co.uk/ads/banner.gif?x=1", true, false});
        engine->findAll({"http://tracker.test/", false, false});
    } catch (const FilterEngineError&) {
    }
    return 0;
}
