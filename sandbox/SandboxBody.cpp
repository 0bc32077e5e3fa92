// Request bodies (multipart part by part, paced when throttled) and the log of requests.

#include "SandboxPrivate.h"

#include <chrono>

namespace sandbox {

void FacebookSandbox::Impl::Record(const httplib::Request &req, const std::string &body,
                                   const std::vector<FormPart> &parts) {
    ReceivedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.version = req.version;
    for (const auto &[k, v] : req.headers)
        r.headers.emplace_back(k, v);
    r.body = body;
    r.parts = parts;
    // One step under the lock: requests handled at the same time must not trade parts.
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
    while (requests.size() > kKeptRequests)
        requests.pop_front();
}

FacebookSandbox::Impl::Body FacebookSandbox::Impl::ReadBody(const httplib::Request &req,
                                                            const httplib::ContentReader *reader) {
    Body body;
    if (!reader)
        return body;
    size_t received = 0;
    const auto started = std::chrono::steady_clock::now();
    auto pace = [&](size_t len) {
        received += len;
        const long long rate = throttle.load();
        if (rate > 0) {
            // Reading slower than the client sends holds the client back too.
            std::this_thread::sleep_until(
                started + std::chrono::microseconds((long long)(received)*1000000LL / rate));
        }
    };
    if (req.is_multipart_form_data()) {
        body.multipart = true;
        body.complete = (*reader)(
            [&](const httplib::MultipartFormData &file) {
                body.parts.push_back(FormPart{file.name, file.filename, file.content_type, ""});
                return true;
            },
            [&](const char *data, size_t len) {
                if (!body.parts.empty())
                    body.parts.back().value.append(data, len);
                pace(len);
                return true;
            });
    } else {
        body.complete = (*reader)([&](const char *data, size_t len) {
            body.raw.append(data, len);
            pace(len);
            return true;
        });
    }
    return body;
}

void FacebookSandbox::Impl::Record(const httplib::Request &req, const Body &body) {
    Record(req, body.raw, body.parts);
}

} // namespace sandbox
