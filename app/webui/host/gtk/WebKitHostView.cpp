/*
 * Turns a WebKitGTK view into the host's web view port: values cross as ScriptValue, and WebKit's
 * questions reach the owner through the Delegate or end in a refusal. Page messages come in
 * through the content manager's signal, are converted from JSC and go to the handler registered
 * under their name. Calls into the page go the other way, their arguments packed as GVariant and
 * the result converted back. The view's signals carry a raw pointer to this object, so detach()
 * has to cut them before the object goes away, and the destructor sees to that.
 */
#include "app/webui/host/gtk/WebKitHostView.h"

#include <cmath>

#include "shared/logger/Logger.h"

namespace tessiva::webui {
namespace {

// The outermost value has depth 0, so depth 64 is still converted and depth 65 becomes null. This
// also ends the recursion for an object that contains itself.
constexpr int kMaxDepth = 64;

// Builds a deep copy, so the result stays valid after the JSCValue is released. The order of the
// tests matters: typed arrays and arrays are objects too and would end up as dictionaries if the
// object test came first.
ScriptValue convert(JSCValue* value, int depth) {
    if (!value || depth > kMaxDepth || jsc_value_is_null(value) || jsc_value_is_undefined(value)) return {};
    if (jsc_value_is_boolean(value)) return ScriptValue(jsc_value_to_boolean(value) != FALSE);
    if (jsc_value_is_number(value)) return ScriptValue(jsc_value_to_double(value));
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        // The text is copied before g_free(), since jsc_value_to_string() hands over a string the
        // caller owns.
        ScriptValue out(std::string(text ? text : ""));
        g_free(text);
        return out;
    }
    if (jsc_value_is_typed_array(value)) {
        gsize elements = 0;
        auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(value, &elements));
        // The count returned through `elements` is in elements, not bytes, so the size is asked
        // for separately: a Uint16Array of 3 elements holds 6 bytes.
        const gsize bytes = data ? jsc_value_typed_array_get_size(value) : 0;
        return ScriptValue(ScriptValue::Binary{std::string(data ? data : "", bytes)});
    }
    if (jsc_value_is_array(value)) {
        ScriptValue::Array array;
        JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
        const double length = jsc_value_to_double(lengthValue);
        g_object_unref(lengthValue);
        // At most a million elements are read: an array of 2,000,000 yields its first 1,000,000.
        // The length comes from the page, so the cap bounds the work one message can cause here.
        for (guint i = 0; i < static_cast<guint>(std::min(length, 1e6)); ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(value, i);
            array.push_back(convert(item, depth + 1));
            g_object_unref(item);
        }
        return ScriptValue(std::move(array));
    }
    if (jsc_value_is_object(value)) {
        ScriptValue::Dictionary dictionary;
        gchar** names = jsc_value_object_enumerate_properties(value);
        // The list is null for an object without enumerable properties; the loop then does
        // nothing, g_strfreev() accepts null, and the result is an empty dictionary.
        for (gchar** name = names; name && *name; ++name) {
            JSCValue* item = jsc_value_object_get_property(value, *name);
            dictionary.emplace(*name, convert(item, depth + 1));
            g_object_unref(item);
        }
        g_strfreev(names);
        return ScriptValue(std::move(dictionary));
    }
    return {};
}

}  // namespace

ScriptValue scriptValueOf(JSCValue* value) { return convert(value, 0); }

// Returns a floating reference, which the builder or the WebKit call that receives it takes over;
// a caller that keeps the variant must sink it. Strings have to be valid UTF-8, as GVariant
// requires.
GVariant* variantOf(const ScriptValue& value) {
    if (auto* b = value.asBool()) return g_variant_new_boolean(*b);
    if (auto* d = value.asDouble()) return g_variant_new_double(*d);
    if (auto* i = value.asInteger()) return g_variant_new_int64(*i);
    if (auto* s = value.asString()) return g_variant_new_string(s->c_str());
    if (auto* data = value.asBinary())
        return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data->bytes.data(), data->bytes.size(), 1);
    if (auto* array = value.asArray()) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        // Each item is boxed as "v", so one array can mix types: [1.5, "a"] becomes a double and a
        // string, each in its own variant.
        for (const auto& item : *array) g_variant_builder_add(&builder, "v", variantOf(item));
        return g_variant_builder_end(&builder);
    }
    if (auto* dictionary = value.asDictionary()) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        // Recursion wraps nested dictionaries the same way. At the top level this "a{sv}" is the
        // form callAsyncJavaScript() needs, where each key becomes an argument name.
        for (const auto& [key, item] : *dictionary) g_variant_builder_add(&builder, "{sv}", key.c_str(), variantOf(item));
        return g_variant_builder_end(&builder);
    }
    // A value that is none of the above is null, expressed as a maybe type holding nothing.
    return g_variant_new("mv", nullptr);
}

// One named message handler. Its address is the user data of the signal connection, so it lives
// behind a unique_ptr and must stay in place until that connection is cut.
struct WebKitHostView::Registration {
    std::string name;
    MessageHandler handler;
    // The id of the connection, kept so that removal disconnects this handler alone.
    gulong signal = 0;
};

WebKitHostView::WebKitHostView(WebKitWebContext* context) : contentManager_(webkit_user_content_manager_new()) {
    // Context and content manager can only be given at construction, which is why the view is made
    // with g_object_new().
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         contentManager_, nullptr));
    // A new widget has a floating reference. Sinking it makes this object an owner, so the view
    // survives being taken out of its container.
    g_object_ref_sink(view_);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // Stops window.open() calls made without a user action before they reach onCreate(); those
    // made in a click still arrive there and are refused.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_tabs_to_links(settings, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    // A fully transparent background lets what lies behind the view show wherever the page paints
    // nothing.
    webkit_web_view_set_background_color(view_, &clear);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(onFileChooser), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(onPermission), this);
}

// The container may hold its own reference and keep the widget alive beyond this point, so the
// signals are disconnected before the references are given up.
WebKitHostView::~WebKitHostView() {
    *alive_ = false;
    detach();
    g_object_unref(view_);
    g_object_unref(contentManager_);
}

void WebKitHostView::addScriptMessageHandler(const std::string& name, MessageHandler handler) {
    if (detached_) return;
    // A second registration under the same name replaces the first; otherwise the old connection
    // would keep pointing at a Registration the map has destroyed.
    removeScriptMessageHandler(name);
    auto registration = std::make_unique<Registration>();
    registration->name = name;
    registration->handler = std::move(handler);
    const std::string signal = "script-message-received::" + name;
    // Connected before the name is registered, so that no message can arrive while nobody listens.
    // The signal detail limits the callback to this name.
    registration->signal = g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(onScriptMessage),
                                            registration.get());
    webkit_user_content_manager_register_script_message_handler(contentManager_, name.c_str());
    handlers_[name] = std::move(registration);
}

// Unknown names are ignored. `name` may be a reference to the map's own key, as detach() passes
// it, so it must not be used after the erase.
void WebKitHostView::removeScriptMessageHandler(const std::string& name) {
    auto found = handlers_.find(name);
    if (found == handlers_.end()) return;
    webkit_user_content_manager_unregister_script_message_handler(contentManager_, name.c_str());
    g_signal_handler_disconnect(contentManager_, found->second->signal);
    handlers_.erase(found);
}

void WebKitHostView::loadEntry(const std::string& entryURL) {
    if (!detached_) webkit_web_view_load_uri(view_, entryURL.c_str());
}

void WebKitHostView::stopLoading() { webkit_web_view_stop_loading(view_); }

// Fire and forget: without a callback, both the result and a script error are dropped. Use
// callAsyncJavaScript() when the outcome matters.
void WebKitHostView::evaluateScript(const std::string& script) {
    if (!detached_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Can be called repeatedly; the later calls do nothing. The flag is set first, so handlers can no
// longer be added while the existing ones are removed. Clearing the delegate also releases
// whatever its functions captured. The widget itself stays until the destructor.
void WebKitHostView::detach() {
    if (detached_) return;
    detached_ = true;
    while (!handlers_.empty()) removeScriptMessageHandler(handlers_.begin()->first);
    g_signal_handlers_disconnect_by_data(view_, this);
    delegate_ = {};
}

// Runs `body` as the body of an async function whose parameters are the keys of `arguments`. The
// completion is called later from the main loop, with either the converted value or the error's
// message.
void WebKitHostView::callAsyncJavaScript(const std::string& body, const ScriptValue::Dictionary& arguments,
                                         std::function<void(JavaScriptResult)> completion) {
    struct Call {
        std::function<void(JavaScriptResult)> completion;
        std::weak_ptr<bool> alive;
    };
    auto* call = new Call{std::move(completion), alive_};
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, variantOf(ScriptValue(arguments)), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the ownership given up at the call, so the Call is freed on leaving the
            // callback, with or without a completion.
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // Exactly one of error and value is used. The conversion copies, so both can be
            // released before the completion runs.
            JavaScriptResult outcome = error ? JavaScriptResult(JavaScriptError{error->message})
                                             : JavaScriptResult(scriptValueOf(value));
            if (error) g_error_free(error);
            if (value) g_object_unref(value);
            if (call->completion) call->completion(std::move(outcome));
        },
        call);
}

// Returning TRUE tells WebKit the decision is made here. Without an allowNavigation function the
// answer is no.
gboolean WebKitHostView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
    auto* self = static_cast<WebKitHostView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the navigation was already allowed
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::optional<std::string> url = uri ? std::optional<std::string>(uri) : std::nullopt;
    // Only followed links go to the browser: a frame's or a script's load of a web page
    // is cancelled without a request anywhere.
    const bool linkClicked =
        action && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const bool allowed = self->delegate_.allowNavigation && self->delegate_.allowNavigation(url, linkClicked);
    // A request for a new window is ignored even if the delegate allows it, because this view
    // opens none. The delegate is still asked first, so it can act on the URL of a link that
    // targets a new window.
    if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// WebKit ends a failed load with the finished event as well, so finished() also follows failed()
// and does not by itself mean success.
void WebKitHostView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitHostView*>(data);
    if (event == WEBKIT_LOAD_FINISHED && self->delegate_.finished) self->delegate_.finished();
}

gboolean WebKitHostView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<WebKitHostView*>(data);
    // Cancellations by the policy or by a newer load are not failures of the page.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return TRUE;
    if (self->delegate_.failed)
        self->delegate_.failed({g_quark_to_string(error->domain), error->code, error->message ? error->message : ""});
    return TRUE;  // no built-in error page
}

// Returning null makes window.open() yield null in the page.
GtkWidget* WebKitHostView::onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
    auto* self = static_cast<WebKitHostView*>(data);
    if (self->delegate_.denier) self->delegate_.denier->refuse(InterfaceRequestDenier::Request::createWebView);
    return nullptr;
}

gboolean WebKitHostView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebKitHostView*>(data);
    using R = InterfaceRequestDenier::Request;
    // Each dialog gets its negative answer: confirm() returns false, and prompt() returns null
    // because no text is set. Leaving a page is the exception: it is confirmed without a report,
    // so a beforeunload handler cannot hold the view.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            if (self->delegate_.denier) self->delegate_.denier->refuse(R::alert);
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            if (self->delegate_.denier) self->delegate_.denier->refuse(R::confirm);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (self->delegate_.denier) self->delegate_.denier->refuse(R::prompt);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(dialog, TRUE); break;
    }
    return TRUE;  // handled: no dialog is shown
}

gboolean WebKitHostView::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<WebKitHostView*>(data);
    if (self->delegate_.denier) self->delegate_.denier->refuse(InterfaceRequestDenier::Request::fileChooser);
    // TRUE claims the request, so it has to be answered here; cancelling leaves the page's file
    // input without a selection.
    webkit_file_chooser_request_cancel(request);
    return TRUE;
}

// Denies every kind of permission, but reports only camera and microphone requests to the denier.
gboolean WebKitHostView::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<WebKitHostView*>(data);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && self->delegate_.denier)
        self->delegate_.denier->refuse(InterfaceRequestDenier::Request::mediaCapture);
    webkit_permission_request_deny(request);
    return TRUE;
}

// `data` is the Registration and not the view, as connected in addScriptMessageHandler(). The
// handler is called without a check, so an empty function must not be registered.
void WebKitHostView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* registration = static_cast<Registration*>(data);
    // Script messages carry no frame here: the policy refuses every subframe load and
    // the pages' CSP forbids frames, so a message comes from the main frame.
    ScriptMessage message(registration->name, scriptValueOf(webkit_javascript_result_get_js_value(result)), true);
    registration->handler(message);
}

}  // namespace tessiva::webui
