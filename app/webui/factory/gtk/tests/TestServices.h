#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/webui/factory/ModuleRegistration.h"

namespace tessiva::webui::testing {

// A service of the schema answered from a script: each method either has an answer
// written by the test or gets its reply type's default (a command's success). Every
// request is kept, decoded, for assertions.
class ScriptedService final : public WKWebViewServiceHandler {
public:
    using Answer = std::function<void(const google::protobuf::Message& request, google::protobuf::Message& reply)>;
    explicit ScriptedService(std::string name) : name_(std::move(name)) {}

    void handleRequest(std::string_view method, std::string_view bytes, ReplyBytes reply) override;
    void answer(const std::string& method, Answer answer) { answers_[method] = std::move(answer); }

    struct Call {
        std::string method;
        std::shared_ptr<google::protobuf::Message> request;
    };
    std::vector<Call> calls;

private:
    std::string name_;
    std::map<std::string, Answer, std::less<>> answers_;
};

// One scripted object per service name, shared by every page, as the locator's are.
class ScriptedServices {
public:
    ScriptedServices();
    ScriptedService& operator[](const std::string& name) { return *services_.at(name); }
    ServiceProvider provider();
    // The requests of "Service.Method" so far.
    std::vector<std::shared_ptr<google::protobuf::Message>> requests(const std::string& service, const std::string& method) const;

private:
    std::map<std::string, std::shared_ptr<ScriptedService>, std::less<>> services_;
};

}  // namespace tessiva::webui::testing
