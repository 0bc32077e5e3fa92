// Videos to a Page in chunks (upload_phase start, transfer, finish). The server names
// every window: 1 MiB first, then 5 MiB. Chunks reach disk as they arrive and are
// appended to the session's file, which becomes the video at finish.

#include "SandboxPrivate.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace sandbox {

namespace {

constexpr long long kFirstWindow = 1LL << 20;
constexpr long long kWindow = 5LL << 20;

long long WindowEnd(const VideoSession &s, long long from) {
    return std::min(s.size, from + (from == 0 ? kFirstWindow : kWindow));
}

bool ParseOffset(const std::string &text, long long &out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && out >= 0;
}

// Appends a file's bytes to another without holding them in memory.
bool Append(const std::string &from, const std::string &to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 24, 0);
        if (n == 0)
            break;
        if (n < 0) {
            // Not on this file system: copy through a buffer.
            std::vector<char> buf(1 << 20);
            ssize_t r;
            while ((r = ::read(in, buf.data(), buf.size())) > 0)
                ok = ok && ::write(out, buf.data(), size_t(r)) == r;
            ok = ok && r == 0;
            break;
        }
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+0000", &tm);
    return buf;
}

std::string NextVideoId(json &state, const char *counter) {
    json &counters = state["graph"]["counters"];
    const long long n = counters.value(counter, 0LL) + 1;
    counters[counter] = n;
    return std::to_string(n);
}

} // namespace

json FacebookSandbox::Impl::InjectedOffsetError(const GraphCall &call, const GraphFault &fault) {
    const json e = GraphErrorBody(fault)["error"];
    auto it = videoSessions.find(call.fields.count("upload_session_id")
                                     ? call.fields.at("upload_session_id")
                                     : std::string());
    if (e["code"] != 6001 || e.value("error_subcode", 0) != 1363037 || it == videoSessions.end())
        return fault.errorData;
    VideoSession &s = it->second;
    if (fault.errorData.is_object() && fault.errorData.contains("start_offset") &&
        fault.errorData["start_offset"].is_number_integer()) {
        // The server lost what came after this point: the client sends it again.
        const long long back = fault.errorData["start_offset"];
        if (back >= 0 && back < s.received) {
            s.received = back;
            if (::truncate(s.path.c_str(), back) != 0)
                s.received = 0;
        }
    }
    if (fault.errorData.is_object() && fault.errorData.contains("end_offset"))
        return fault.errorData;
    return json{{"start_offset", s.received}, {"end_offset", WindowEnd(s, s.received)}};
}

void FacebookSandbox::Impl::GraphVideos(GraphCall &call, std::vector<GraphFilePart> &files,
                                        httplib::Response &res) {
    const std::string pageId = call.segments[0] == "me" ? call.who.pageId : call.segments[0];
    if (!PageById(pageId))
        return GraphErrorNamed(res, "unsupported", call);
    if (!CanPublish(call, pageId, res))
        return;
    const std::string phase = call.fields["upload_phase"];
    auto mismatch = [&](const VideoSession &s) {
        GraphFault f;
        f.preset = "offset";
        f.errorData = {{"start_offset", s.received}, {"end_offset", WindowEnd(s, s.received)}};
        GraphError(res, f, call);
    };
    if (phase == "start") {
        long long size = 0;
        if (!ParseOffset(call.fields["file_size"], size) || size <= 0)
            return GraphErrorNamed(res, "nonexisting_field", call,
                                   "(#100) Param file_size must be a positive integer");
        VideoSession s;
        s.id = NextVideoId(state, "session");
        s.videoId = NextVideoId(state, "video");
        s.pageId = pageId;
        s.size = size;
        std::string error;
        const fs::path dir = FilesDir() / "incoming";
        s.path = (dir / ("session_" + s.id)).string();
        const int fd = MakePrivateDirs(dir, error)
                           ? ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                           : -1;
        if (fd < 0 || ::close(fd) != 0 || !Save()) {
            GraphErrorNamed(res, "unknown", call);
            res.status = 500;
            return;
        }
        videoSessions[s.id] = s;
        return GraphAnswer(res,
                           json{{"video_id", s.videoId},
                                {"start_offset", "0"},
                                {"end_offset", std::to_string(WindowEnd(s, 0))},
                                {"upload_session_id", s.id}},
                           call);
    }
    auto it = videoSessions.find(call.fields["upload_session_id"]);
    if (phase == "transfer" || phase == "finish") {
        if (it == videoSessions.end() || it->second.pageId != pageId)
            return GraphErrorNamed(res, "upload_timeout", call);
    }
    if (phase == "transfer") {
        VideoSession &s = it->second;
        GraphFilePart *chunk = nullptr;
        for (GraphFilePart &f : files) {
            if (!chunk)
                chunk = &f;
        }
        long long start = -1;
        const long long end = WindowEnd(s, s.received);
        if (!ParseOffset(call.fields["start_offset"], start) || start != s.received || !chunk ||
            chunk->part.length != end - start)
            return mismatch(s);
        if (chunk->part.savedTo.empty() || !Append(chunk->part.savedTo, s.path)) {
            // Whatever reached the file is cut off again.
            if (::truncate(s.path.c_str(), s.received) != 0)
                s.received = 0;
            GraphErrorNamed(res, "unknown", call);
            res.status = 500;
            return;
        }
        if (s.ext.empty())
            s.ext = Extension(BaseName(chunk->part.filename));
        s.received = end;
        return GraphAnswer(res,
                           json{{"start_offset", std::to_string(s.received)},
                                {"end_offset", std::to_string(WindowEnd(s, s.received))}},
                           call);
    }
    if (phase == "finish") {
        VideoSession &s = it->second;
        if (s.received != s.size)
            return mismatch(s);
        const std::string stored = "gvideo_" + s.videoId + (s.ext.empty() ? ".mp4" : s.ext);
        std::error_code ec;
        fs::rename(s.path, FilesDir() / stored, ec);
        if (ec) {
            GraphErrorNamed(res, "unknown", call);
            res.status = 500;
            return;
        }
        json params = json::object();
        for (const auto &[k, v] : call.fields) {
            if (k != "access_token")
                params[k] = v;
        }
        const std::string postId = pageId + "_" + NextVideoId(state, "post");
        const std::string now = Now();
        state["graph"]["videos"].push_back(
            {{"id", s.videoId},
             {"page", pageId},
             {"post_id", postId},
             {"title", call.fields["title"]},
             {"description", call.fields["description"]},
             {"published", Lower(call.fields["published"]) != "false"},
             {"params", params},
             {"file", stored},
             {"bytes", s.size},
             {"polls", 0},
             {"created_time", now}});
        state["graph"]["posts"].push_back({{"id", postId},
                                           {"page", pageId},
                                           {"video", s.videoId},
                                           {"message", call.fields["description"]},
                                           {"created_time", now}});
        if (!Save()) {
            fs::rename(FilesDir() / stored, s.path, ec);
            return;
        }
        videoSessions.erase(it);
        return GraphAnswer(res, json{{"success", true}}, call);
    }
    GraphErrorNamed(res, "nonexisting_field", call,
                    "(#100) upload_phase must be one of the following values: start, transfer, "
                    "finish, cancel");
}

} // namespace sandbox
