/*
 * Answers WebKit's requests for the page scheme from the embedded files. register_page_scheme
 * hands WebKit the callback serve_page_file and a pointer to the configuration. Each request then
 * passes the origin check, the lookup by path and the unpacking, and a failure in one of them ends
 * it through fail_request. A request that passes them all is finished with status 200, the
 * unpacked bytes and the headers.
 */
#include "shell/page_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/gobject_ptr.h"
#include "shell/page_files.h"

namespace tolvek {

namespace {

// The error still belongs to this function after the request is finished with it, so it is freed
// here. Callers return right afterwards, because a request is finished once.
void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    const AppConfig& config = *static_cast<const AppConfig*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    // Only the page's own host; the path alone picks the file (a query or fragment is ignored).
    const std::string prefix = std::string(page_origin) + "/";
    if (!uri.starts_with(prefix)) {
        fail_request(request, G_IO_ERROR_NOT_FOUND, "no such page file: " + uri);
        return;
    }
    const std::string path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = find_embedded_file(config.page_files, path);
    if (!file) {
        fail_request(request, G_IO_ERROR_NOT_FOUND, "no such page file: " + path);
        return;
    }
    Result<std::string> bytes = brotli_decompress(file->bytes);
    if (!bytes) {
        fail_request(request, G_IO_ERROR_INVALID_DATA, bytes.error().text);
        return;
    }
    // The GBytes points into the string's buffer without copying it. The string therefore lives on
    // the heap, unchanged, until the last reference to the GBytes goes and the callback deletes
    // it.
    auto* held = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        held);
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    const GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    const std::string mime(page_mime_type(path));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                config.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Only the window's own page announces preloads: with a window.page of "index.html" the path
    // has to be "/index.html".
    if (path == "/" + config.window.page) {
        if (const std::string links = page_preload_links(config.page_files, path); !links.empty())
            soup_message_headers_append(headers, "Link", links.c_str());
    }
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    g_debug("page file %s served", path.c_str());
    // Drops this function's reference only; the stream holds its own while the body is read.
    g_bytes_unref(body);
}

} // namespace

void register_page_scheme(WebKitWebContext* context, const AppConfig& config) {
    const std::string scheme(page_scheme);
    // The callback gets the address of config, not a copy, and reads it as const again. No destroy
    // function is given, so the caller keeps ownership.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_file,
                                           const_cast<AppConfig*>(&config), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // A secure context like https, so that https pictures count as same-security content.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

} // namespace tolvek
