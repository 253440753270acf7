#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "flm/library/Error.h"
#include "flm/schema/Codec.h"

namespace tessiva::flm::library {

// The request of a method, or an `other` error record for bytes that do not decode.
template <class M>
M decodeRequest(std::string_view bytes) {
    auto message = ::tessiva::flm::decode<M>(bytes);
    if (!message) throw errors::other("Malformed request " + M().GetTypeName());
    return std::move(*message);
}

inline std::vector<int32_t> idList(const google::protobuf::RepeatedField<int32_t>& ids) {
    return std::vector<int32_t>(ids.begin(), ids.end());
}

}  // namespace tessiva::flm::library
