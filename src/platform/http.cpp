#include "platform/http.h"
namespace platform {
std::unique_ptr<HttpResponse> http_get(const std::string& url, const HttpOptions&) { throw HttpError("not built yet: " + url); }
}
