/*
 * Answers RPC requests in tests without real services, finding message types through the schema's
 * descriptors rather than generated stubs. A request is decoded by its method's input type, passed
 * to the test's scripted answer if there is one, recorded, and replied to as serialized bytes.
 */
#include "app/webui/factory/gtk/tests/TestServices.h"

#include <google/protobuf/descriptor.h>

#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::webui::testing {

namespace pb = google::protobuf;

void ScriptedService::handleRequest(std::string_view method, std::string_view bytes, ReplyBytes reply) {
    const auto* service = ui::EmptyValue::descriptor()->file()->FindServiceByName(name_);
    const auto* m = service ? service->FindMethodByName(std::string(method)) : nullptr;
    // An unknown service or method gets empty bytes and leaves no entry in calls.
    if (!m) return reply(std::string());
    auto* factory = pb::MessageFactory::generated_factory();
    std::shared_ptr<pb::Message> request(factory->GetPrototype(m->input_type())->New());
    request->ParseFromString(std::string(bytes));
    std::unique_ptr<pb::Message> answer(factory->GetPrototype(m->output_type())->New());
    // Set before the scripted answer runs, so a script can still overwrite it.
    if (auto* optional = dynamic_cast<ui::OptionalError*>(answer.get())) optional->set_message("");
    if (auto it = answers_.find(method); it != answers_.end()) it->second(*request, *answer);
    // Recorded before replying, so a reply callback can already see this call.
    calls.push_back({std::string(method), request});
    reply(answer->SerializeAsString());
}

ScriptedServices::ScriptedServices() {
    const auto* file = ui::EmptyValue::descriptor()->file();
    for (int i = 0; i < file->service_count(); ++i) {
        const std::string name = file->service(i)->name();
        if (!name.ends_with("CallbackService")) services_[name] = std::make_shared<ScriptedService>(name);
    }
}

ServiceProvider ScriptedServices::provider() {
    // The lambda holds this, so the ScriptedServices object must outlive the provider.
    return [this](std::string_view name) -> std::shared_ptr<WKWebViewServiceHandler> {
        auto it = services_.find(name);
        return it == services_.end() ? nullptr : it->second;
    };
}

std::vector<std::shared_ptr<pb::Message>> ScriptedServices::requests(const std::string& service,
                                                                     const std::string& method) const {
    std::vector<std::shared_ptr<pb::Message>> out;
    // at() throws for a name not in the map, callback services included.
    for (const auto& call : services_.at(service)->calls)
        if (call.method == method) out.push_back(call.request);
    return out;
}

}  // namespace tessiva::webui::testing
