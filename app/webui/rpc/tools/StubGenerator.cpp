// Writes the service stubs, the callback services and the allowlist rows of the RPC
// schema from protoc's descriptor set. Usage:
//   ui_rpc_stub_generator <descriptor-set> <proto-file-name> <header-include> <out.h> <out.cpp>
// A service whose name ends in "CallbackService" is pushed by the native side: it gets
// one push operation per method and no allowlist row.
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <google/protobuf/descriptor.pb.h>

namespace {

using google::protobuf::FileDescriptorProto;
using google::protobuf::FileDescriptorSet;
using google::protobuf::ServiceDescriptorProto;

bool isCallbackService(const std::string& name) {
    const std::string suffix = "CallbackService";
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lowerFirst(std::string name) {
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return name;
}

// A protobuf name in C++: ".tessiva.ui.EmptyValue" -> "::tessiva::ui::EmptyValue",
// "tessiva.ui" -> "tessiva::ui".
std::string cppName(const std::string& protoName) {
    std::string out;
    for (char c : protoName) {
        if (c == '.') out += "::";
        else out += c;
    }
    return out;
}

void writeHeader(std::ostream& h, const FileDescriptorProto& file, const std::string& pbHeader) {
    h << "// Generated from " << file.name() << " by ui_rpc_stub_generator. Do not edit.\n"
      << "#pragma once\n\n#include <span>\n#include <string_view>\n\n"
      << "#include \"" << pbHeader << "\"\n"
      << "#include \"app/webui/rpc/StubDispatch.h\"\n"
      << "#include \"app/webui/rpc/WebViewCallbackBridge.h\"\n\n"
      << "namespace " << cppName(file.package()) << " {\n\n"
      << "struct AllowlistRow {\n    std::string_view service;\n    std::span<const std::string_view> methods;\n};\n"
      << "// One row per service the pages call, with its methods in schema order.\n"
      << "std::span<const AllowlistRow> generatedAllowlistRows();\n\n";
    for (const ServiceDescriptorProto& service : file.service()) {
        if (isCallbackService(service.name())) {
            h << "// Pushes to the page whose bridge it is attached to.\n"
              << "class " << service.name() << " : public ::tessiva::webui::WebViewCallbackBridge {\npublic:\n"
              << "    static constexpr std::string_view kServiceName = \"" << service.name() << "\";\n";
            for (const auto& method : service.method()) {
                h << "    // \"" << service.name() << "." << method.name() << "\"\n"
                  << "    virtual void " << lowerFirst(method.name()) << "(const " << cppName(method.input_type())
                  << "& message);\n";
            }
            h << "};\n\n";
            continue;
        }
        h << "// The stub of \"" << service.name()
          << "\": an implementation derives from it and answers each method through its reply callback.\n"
          << "class " << service.name() << " : public ::tessiva::webui::WebViewBridge {\npublic:\n"
          << "    static constexpr std::string_view kServiceName = \"" << service.name() << "\";\n"
          << "    std::string_view serviceName() const override { return kServiceName; }\n"
          << "    void handleRequest(std::string_view method, std::string_view bytes, ::tessiva::webui::ReplyBytes reply) final;\n\n";
        for (const auto& method : service.method()) {
            h << "    virtual void " << lowerFirst(method.name()) << "(const " << cppName(method.input_type())
              << "& request, ::tessiva::webui::ReplyCallback<" << cppName(method.output_type()) << "> reply) = 0;\n";
        }
        h << "};\n\n";
    }
    h << "}  // namespace " << cppName(file.package()) << "\n";
}

void writeSource(std::ostream& c, const FileDescriptorProto& file, const std::string& header) {
    c << "// Generated from " << file.name() << " by ui_rpc_stub_generator. Do not edit.\n"
      << "#include \"" << header << "\"\n\n"
      << "namespace " << cppName(file.package()) << " {\n\n";
    std::ostringstream rows;
    for (const ServiceDescriptorProto& service : file.service()) {
        const std::string& s = service.name();
        if (isCallbackService(s)) {
            for (const auto& method : service.method()) {
                c << "void " << s << "::" << lowerFirst(method.name()) << "(const " << cppName(method.input_type())
                  << "& message) {\n    pushMessage(\"" << s << "." << method.name() << "\", message);\n}\n\n";
            }
            continue;
        }
        c << "namespace {\nconstexpr std::string_view k" << s << "Methods[] = {";
        for (int i = 0; i < service.method_size(); ++i) c << (i ? ", " : "") << "\"" << service.method(i).name() << "\"";
        c << "};\n}  // namespace\n\n";
        rows << "    {\"" << s << "\", k" << s << "Methods},\n";
        c << "void " << s << "::handleRequest(std::string_view method, std::string_view bytes, ::tessiva::webui::ReplyBytes reply) {\n";
        for (int i = 0; i < service.method_size(); ++i) {
            const auto& m = service.method(i);
            const std::string name = "k" + s + "Methods[" + std::to_string(i) + "]";
            c << "    if (method == " << name << ") {\n"
              << "        ::tessiva::webui::dispatchCall<" << cppName(m.input_type()) << ", " << cppName(m.output_type())
              << ">(kServiceName, " << name << ", bytes, std::move(reply),\n"
              << "            [this](const " << cppName(m.input_type()) << "& request, ::tessiva::webui::ReplyCallback<"
              << cppName(m.output_type()) << "> done) { " << lowerFirst(m.name()) << "(request, std::move(done)); });\n"
              << "        return;\n    }\n";
        }
        c << "    ::tessiva::webui::replyUnknownMethod(kServiceName, method, reply);\n}\n\n";
    }
    c << "std::span<const AllowlistRow> generatedAllowlistRows() {\n    static constexpr AllowlistRow rows[] = {\n"
      << rows.str() << "    };\n    return rows;\n}\n\n}  // namespace " << cppName(file.package()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: " << argv[0] << " <descriptor-set> <proto-file-name> <header-include> <out.h> <out.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    FileDescriptorSet set;
    if (!in || !set.ParseFromIstream(&in)) {
        std::cerr << "cannot read the descriptor set " << argv[1] << "\n";
        return 1;
    }
    const FileDescriptorProto* file = nullptr;
    for (const auto& f : set.file()) {
        if (f.name() == argv[2]) file = &f;
    }
    if (!file) {
        std::cerr << "the descriptor set has no file " << argv[2] << "\n";
        return 1;
    }
    std::string pbHeader = file->name();
    pbHeader = pbHeader.substr(0, pbHeader.rfind('.')) + ".pb.h";
    std::ofstream h(argv[4]), c(argv[5]);
    writeHeader(h, *file, pbHeader);
    writeSource(c, *file, argv[3]);
    h.close();
    c.close();
    if (!h || !c) {
        std::cerr << "cannot write the generated files\n";
        return 1;
    }
    return 0;
}
