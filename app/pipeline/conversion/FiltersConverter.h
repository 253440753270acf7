#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/pipeline/conversion/RunProgress.h"
#include "converter/ContentBlockerConverter.h"
#include "converter/SafariVersion.h"

namespace tessiva::app {

// Converts one blocker's rule lines.
class FiltersConverter {
public:
    virtual ~FiltersConverter() = default;
    virtual converter::ConversionResult convert(const std::vector<std::string>& rules, const RunProgress& progress) = 0;
};

// The rule converter for the running browser version, advanced rules set apart, no
// JSON size limit; the rule limit per blocker comes with the version.
class FiltersConverterImpl final : public FiltersConverter {
public:
    explicit FiltersConverterImpl(std::shared_ptr<converter::ContentBlockerConverter> converter,
                                  converter::SafariVersion version = converter::SafariVersion::autodetect())
        : converter_(std::move(converter)), version_(version) {}

    converter::ConversionResult convert(const std::vector<std::string>& rules, const RunProgress& progress) override {
        return converter_->convertArray(rules, version_, true, std::nullopt, progress.stopToken());
    }

private:
    std::shared_ptr<converter::ContentBlockerConverter> converter_;
    converter::SafariVersion version_;
};

}  // namespace tessiva::app
