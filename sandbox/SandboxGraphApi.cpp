// The versioned Graph interface: routing, tokens and the common parts of its answers.

#include "SandboxPrivate.h"

#include <atomic>
#include <cstdio>

namespace sandbox {

std::string GraphTraceId() {
    static std::atomic<uint64_t> counter{0x5eed1234abcdULL};
    uint64_t x = counter.fetch_add(0x9e3779b97f4a7c15ULL);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    for (int i = 0; i < 11; ++i) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        id += alphabet[x % 62];
    }
    return id;
}

void FacebookSandbox::Impl::RoutesGraph() {
    auto &s = server;
    s.Post(R"(/(graph/)?(v\d+\.\d+)/(.+))",
           [this](const httplib::Request &req, httplib::Response &res,
                  const httplib::ContentReader &reader) { GraphVersioned(req, res, &reader); });
    s.Get(R"(/(graph/)?(v\d+\.\d+)/(.+))",
          [this](const httplib::Request &req, httplib::Response &res) {
              GraphVersioned(req, res, nullptr);
          });
}

void FacebookSandbox::Impl::GraphVersioned(const httplib::Request &req, httplib::Response &res,
                                           const httplib::ContentReader *reader) {
    const Body body = ReadBody(req, reader);
    Record(req, body);
    res.status = 400;
    GraphFault f;
    f.preset = "unknown_path";
    res.set_content(Dump(GraphErrorBody(f)), kJsonType);
}

} // namespace sandbox
