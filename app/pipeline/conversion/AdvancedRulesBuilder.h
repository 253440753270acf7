#pragma once

#include <memory>
#include <string>

namespace tessiva::engine {
class WebExtension;
}

namespace tessiva::app {

// Builds the advanced-blocking engine files from the advanced rules text (one rule a
// line). Throws std::exception with the reason when the build fails; the previous
// build then stays in place.
class AdvancedRulesBuilder {
public:
    virtual ~AdvancedRulesBuilder() = default;
    virtual void buildFilterEngine(const std::string& rules) = 0;
};

// The engine container of the converted-filters folder.
class WebExtensionRulesBuilder final : public AdvancedRulesBuilder {
public:
    explicit WebExtensionRulesBuilder(std::shared_ptr<engine::WebExtension> webExtension)
        : webExtension_(std::move(webExtension)) {}
    void buildFilterEngine(const std::string& rules) override;

private:
    std::shared_ptr<engine::WebExtension> webExtension_;
};

}  // namespace tessiva::app
