/*
 * Answers requests for the app scheme from the embedded assets. After register_on has hooked the
 * scheme into a WebKit context, WebKit calls serve for each request, which looks up the path,
 * unpacks the asset and replies with its bytes and headers, or with an error. The context keeps a
 * plain pointer to this object, which must therefore outlive its use there.
 */
#include "platform/asset_scheme.hpp"

#include <optional>

namespace tolv::desktop {

void AssetScheme::register_on(WebKitWebContext* context) const {
  webkit_web_context_register_uri_scheme(
      context, "app",
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<const AssetScheme*>(data)->serve(request);
      },
      const_cast<AssetScheme*>(this), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

void AssetScheme::serve(WebKitURISchemeRequest* request) const {
  const char* path_text = webkit_uri_scheme_request_get_path(request);
  const std::string path = (path_text == nullptr || path_text[0] == '\0') ? "/" : path_text;
  const EmbeddedAsset* asset = resolve_asset(assets, path);
  std::optional<std::string> body;
  if (asset != nullptr) body = decompress_asset(*asset);
  // Covers an unknown path and an asset that fails to unpack, so asset is not null below.
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body->size());
  // WebKit may read the stream after body is gone, so the bytes are duplicated; GBytes takes over
  // the duplicate and frees it.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body->data(), body->size()), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string mime(asset->mime);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kAppOrigin);
  if (mime.starts_with("text/html"))
    soup_message_headers_replace(headers, "Content-Security-Policy", csp.c_str());
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace tolv::desktop
