// Makes the seed filter database from the bundled catalogue: every catalogue
// filter with its rules downloaded, none installed or enabled, so that a first
// start installs them and answers rules without a network.
//   tessiva_flm_make_seed <catalogue URL> <localisations URL> <output folder>
#include <cstdio>
#include <exception>
#include <string>

#include "flm/library/Error.h"
#include "flm/library/Manager.h"
#include "flm/schema/Codec.h"

using namespace tessiva::flm::library;

namespace {

// `Response` is named by the caller and `Request` is deduced. The method number and the two types
// must belong together, since the compiler cannot check that they match.
template <class Response, class Request>
Response call(Manager& manager, int method, const Request& request) {
    auto response = tessiva::flm::decode<Response>(manager.call(method, tessiva::flm::encode(request)));
    // Ends in the handler of `main` like the manager's own errors, so an unreadable answer also
    // gives exit code 1.
    if (!response) throw std::runtime_error("Undecodable answer to method " + std::to_string(method));
    return *response;
}

}  // namespace

// Exit codes are 0 for a finished seed, 1 for a failure and 2 for wrong usage.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <catalogue URL> <localisations URL> <output folder>\n", argv[0]);
        return 2;
    }
    try {
        pb::Configuration config = Manager::defaultConfiguration();
        config.set_working_directory(argv[3]);
        config.set_metadata_url(argv[1]);
        config.set_metadata_locales_url(argv[2]);
        config.mutable_filters_compilation_policy()->add_constants("brakvel_ext_safari");
        Manager manager(config);

        const auto pulled = call<pb::PullMetadataResponse>(manager, 18, pb::EmptyRequest());
        pb::InstallFilterListsRequest install;
        // The ids this pull reports as added drive all later steps. The same message is sent
        // twice, first to mark the filters installed and, after the download, to take that back.
        for (int32_t id : pulled.result().added_filters()) install.add_ids(id);
        install.set_is_installed(true);
        call<pb::InstallFilterListsResponse>(manager, 2, install);

        pb::ForceUpdateFiltersByIdsRequest update;
        *update.mutable_ids() = install.ids();
        const auto updated = call<pb::ForceUpdateFiltersByIdsResponse>(manager, 10, update);
        for (const auto& error : updated.result().filters_errors()) {
            // One failed filter is enough to end the run with 1. This happens before the filters
            // are marked as not installed, so the output folder then holds no finished seed.
            std::fprintf(stderr, "filter %d: %s\n", error.filter_id(), error.message().c_str());
            return 1;
        }

        // Must follow the update: the rules are in the database by now, and only the installed
        // mark is withdrawn.
        install.set_is_installed(false);
        call<pb::InstallFilterListsResponse>(manager, 2, install);
        std::printf("seed database: %d filters, %d with rules\n", install.ids_size(), updated.result().updated_list_size());
        return 0;
    } catch (const FlmError& e) {
        std::fprintf(stderr, "seed database: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed database: %s\n", e.what());
    }
    return 1;
}
