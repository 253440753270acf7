#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/webui/host/core/HostPorts.h"
#include "app/webui/host/policy/InterfaceRequestDenier.h"

namespace tessiva::webui {

// JavaScript values to script values: numbers arrive as doubles, typed arrays as
// binary; nesting deeper than 64 levels gives null.
ScriptValue scriptValueOf(JSCValue* value);
// Script values as named arguments of a page call.
GVariant* variantOf(const ScriptValue& value);

// A WebKitGTK web view for one host: named script-message handlers, page calls with
// named arguments, and the host's navigation and interface decisions. Main thread.
class WebKitHostView final : public HostWebView, public WebViewAsyncInvoking {
public:
    struct Delegate {
        // `linkClicked`: the user followed a link (other loads are frames or scripts).
        std::function<bool(const std::optional<std::string>& url, bool linkClicked)> allowNavigation;
        std::function<void()> finished;
        std::function<void(const WebViewError&)> failed;
        InterfaceRequestDenier* denier = nullptr;
    };

    explicit WebKitHostView(WebKitWebContext* context);
    ~WebKitHostView() override;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    WebKitWebView* view() const { return view_; }
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }

    void addScriptMessageHandler(const std::string& name, MessageHandler handler) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void loadEntry(const std::string& entryURL) override;
    void stopLoading() override;
    void evaluateScript(const std::string& script) override;
    void detach() override;

    void callAsyncJavaScript(const std::string& body, const ScriptValue::Dictionary& arguments,
                             std::function<void(JavaScriptResult)> completion) override;

private:
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
    static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

    struct Registration;
    WebKitUserContentManager* contentManager_;
    WebKitWebView* view_;
    Delegate delegate_;
    std::map<std::string, std::unique_ptr<Registration>> handlers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool detached_ = false;
};

}  // namespace tessiva::webui
