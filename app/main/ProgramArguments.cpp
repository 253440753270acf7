/*
 * Sorts the command line in one pass: known options set fields, a script file is read and parsed
 * on the spot, and what remains is filtered for internal URLs at the end. An error throws at once,
 * so no partly filled result is returned.
 */
#include "app/main/ProgramArguments.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/core/urlschemes/InstanceStart.h"

namespace tessiva::app {

ProgramArguments ProgramArguments::parse(const std::vector<std::string>& arguments) {
    ProgramArguments out;
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--headless") {
            out.headless = true;
        } else if (argument == "--hidden") {
            out.hidden = true;
        } else if (argument == "--headless-script") {
            if (i + 1 >= arguments.size()) throw std::invalid_argument("--headless-script needs a file");
            // Stepping i here consumes the file name, so with the script option at index 0 the
            // loop resumes at index 2.
            const std::string path = arguments[++i];
            std::ifstream in(path, std::ios::binary);
            if (!in) throw std::invalid_argument("cannot read the headless script " + path);
            std::ostringstream text;
            text << in.rdbuf();
            out.script = HeadlessScript::parse(text.str());
        } else if (argument.starts_with("--")) {
            throw std::invalid_argument("unknown option " + argument);
        } else {
            rest.push_back(argument);
        }
    }
    out.urls = internalUrlsFromArguments(rest);
    return out;
}

}  // namespace tessiva::app
