// Any bytes: decoding never crashes, and what decodes survives a round trip unchanged.
#include <cstdlib>

#include "flm/schema/Codec.h"

namespace {

namespace pb = filter_list_manager;

// Rejected input is a normal outcome and returns quietly. `abort` is what makes the fuzzer report
// a broken round trip.
template <class M>
void roundTrip(const uint8_t* data, size_t size) {
    M first;
    if (!tessiva::flm::decodeInto(first, data, size)) return;
    const std::string bytes = tessiva::flm::encode(first);
    M second;
    if (!tessiva::flm::decodeInto(second, bytes.data(), bytes.size())) std::abort();
    // The second encoding is compared with the first, not with `data`, because accepted input need
    // not be canonical: 08 01 08 00 decodes as a Configuration but encodes to nothing.
    if (!tessiva::flm::messagesEqual(first, second) || tessiva::flm::encode(second) != bytes) std::abort();
}

}  // namespace

// The same bytes are tried as ten message types, since each schema takes other paths through the
// decoder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    roundTrip<pb::Configuration>(data, size);
    roundTrip<pb::BKOuterError>(data, size);
    roundTrip<pb::EmptyResponse>(data, size);
    roundTrip<pb::GetStoredFiltersMetadataResponse>(data, size);
    roundTrip<pb::GetFullFilterListByIdResponse>(data, size);
    roundTrip<pb::UpdateFiltersResponse>(data, size);
    roundTrip<pb::GetActiveRulesRawResponse>(data, size);
    roundTrip<pb::PullMetadataResponse>(data, size);
    roundTrip<pb::GetDatabaseVersionResponse>(data, size);
    roundTrip<pb::FetchFilterListMetadataWithBodyResponse>(data, size);
    return 0;
}
