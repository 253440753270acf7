// Decodes what the page codec encoded for each golden vector and compares it with the
// vector's value. Usage: tessiva_webui_rpc_crosscheck <golden_vectors.json> <page_encodings.json>
#include <iostream>

#include "app/webui/rpc/tests/VectorSupport.h"

// Exits with 2 on wrong usage, 0 when at least one vector was checked and none failed, and 1
// otherwise.
int main(int argc, char** argv) {
    using namespace tessiva::webui;
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <golden_vectors.json> <page_encodings.json>\n";
        return 2;
    }
    try {
        // `auto` copies the array out of the temporary document; a reference would dangle after
        // this line. An object without "vectors" yields null, over which the loop below runs zero
        // times.
        const auto vectors = testing::readJsonFile(argv[1])["vectors"];
        const auto pageEncodings = testing::readJsonFile(argv[2]);
        int checked = 0, failed = 0;
        for (const auto& v : vectors) {
            const std::string name = v["name"];
            // Vectors lacking a value or a page encoding are skipped and count neither as passed
            // nor as failed.
            if (!v.contains("value") || !pageEncodings.contains(name)) continue;
            // A value that does not fit its type throws, which ends the whole run instead of
            // failing one vector.
            auto expected = testing::messageFromJson(v["type"], v["value"]);
            auto decoded = testing::newMessage(v["type"]);
            const std::string bytes = testing::bytesFromHex(pageEncodings[name].get<std::string>());
            ++checked;
            if (auto error = decodeInto(*decoded, bytes)) {
                std::cerr << "FAIL " << name << ": " << *error << "\n";
                ++failed;
            } else if (!messagesEqual(*decoded, *expected)) {
                std::cerr << "FAIL " << name << ": decodes to other values\n";
                ++failed;
            }
        }
        std::cout << checked - failed << " passed, " << failed << " failed\n";
        // Without the `checked > 0` test, two files with no names in common would pass.
        return failed == 0 && checked > 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
