// Videos to a Page in chunks (upload_phase start, transfer, finish). The server names
// every window: 1 MiB first, then 5 MiB. A chunk is written into the session's file at
// its offset as it arrives (one write per byte: a 10 GB video must not be copied twice);
// what a refused, broken or dropped chunk left there is cut off again. The session's
// file becomes the video at finish.

#include "SandboxPrivate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace sandbox {

namespace {

// The first window is 1 MiB (1048576 bytes) and every later window is 5 MiB.
constexpr long long kFirstWindow = 1LL << 20;
constexpr long long kWindow = 5LL << 20;

// Gives the end of the window that starts at from, capped at the file size. For a 12 MiB file the
// windows run 0–1, 1–6, 6–11 and 11–12 MiB.
long long WindowEnd(const VideoSession &s, long long from) {
    return std::min(s.size, from + (from == 0 ? kFirstWindow : kWindow));
}

// Accepts only decimal text that strtoll consumes completely and that is not negative. "", "12a"
// and "-1" are rejected.
bool ParseOffset(const std::string &text, long long &out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && out >= 0;
}

// Copies a file's bytes into another at an offset without holding them in memory (a
// chunk whose fields came after it was read to a part file first).
bool CopyInto(const std::string &from, const std::string &to, long long at) {
    // The destination is opened without O_CREAT or O_TRUNC. It must already exist, and bytes
    // outside the copied range stay as they are.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    loff_t outAt = at;
    while (ok) {
        // With a null input offset, the input's own position advances, while the kernel advances
        // outAt. The copy repeats in steps of up to 16 MiB until it returns 0 at the end of the
        // input.
        const ssize_t n = ::copy_file_range(in, nullptr, out, &outAt, 1 << 24, 0);
        if (n == 0)
            break;
        // The fallback continues from the input's current position and from outAt, so bytes
        // already copied are not written again.
        if (n < 0) {
            // Not on this file system: copy through a buffer.
            std::vector<char> buf(1 << 20);
            ssize_t r;
            while (ok && (r = ::read(in, buf.data(), buf.size())) > 0) {
                ok = ::pwrite(out, buf.data(), size_t(r), outAt) == r;
                outAt += r;
            }
            // A final read of 0 means the end of the input was reached. A negative read fails the
            // copy.
            ok = ok && r == 0;
            break;
        }
    }
    if (in >= 0)
        ::close(in);
    // An error reported when closing the destination also counts as a failed copy.
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

} // namespace

// Uses the fields known so far to decide whether a transfer chunk can be written straight into its
// session's file. It returns a writable descriptor, or -1 to read the chunk elsewhere. The chunk
// must start exactly at the bytes received, the session must have no writer, and the Page must
// match or be "me".
int FacebookSandbox::Impl::OpenVideoChunk(const GraphCall &sofar, GraphFilePart &aPart) {
    auto field = [&](const char *name) {
        const auto it = sofar.fields.find(name);
        return it == sofar.fields.end() ? std::string() : it->second;
    };
    long long start = -1;
    if (!ParseOffset(field("start_offset"), start) || sofar.segments.empty())
        return -1;
    std::lock_guard lock(mutex);
    const auto it = videoSessions.find(field("upload_session_id"));
    if (it == videoSessions.end())
        return -1;
    VideoSession &s = it->second;
    if (s.writer || start != s.received || start >= s.size ||
        (sofar.segments[0] != "me" && sofar.segments[0] != s.pageId))
        return -1;
    // The file made at the start phase is opened without creating or truncating it, so the bytes
    // received so far stay in place.
    const int fd = ::open(s.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The process-wide claim counter starts from 1, so a writer of 0 means the session is free.
    // Each claim is unique, which lets later checks tell an old chunk from a newer one.
    static std::atomic<long long> claims{0};
    s.writer = ++claims;
    aPart.sessionId = s.id;
    aPart.sessionClaim = s.writer;
    aPart.sessionStart = start;
    // The part records the window it must fill. For example, a start of 1 MiB in a 12 MiB session
    // ends at 6 MiB.
    aPart.sessionEnd = WindowEnd(s, start);
    aPart.temporary = false;
    return fd;
}

// Parts that were not written in place have no session id and are left alone. For the rest, the
// session is released under the mutex.
void FacebookSandbox::Impl::CloseVideoChunk(const GraphFilePart &aPart) {
    if (aPart.sessionId.empty())
        return;
    std::lock_guard lock(mutex);
    CloseVideoChunkLocked(aPart);
}

// The caller must hold mutex. A claim that is no longer the session's writer changes nothing, so a
// newer chunk's hold is not released. Cutting the file back to received drops a chunk's bytes
// unless a transfer already accepted them by moving received. For example, with 1 MiB received, a
// broken chunk that wrote up to 3 MiB is cut back to 1 MiB.
void FacebookSandbox::Impl::CloseVideoChunkLocked(const GraphFilePart &aPart) {
    const auto it = videoSessions.find(aPart.sessionId);
    if (aPart.sessionId.empty() || it == videoSessions.end() ||
        it->second.writer != aPart.sessionClaim)
        return;
    VideoSession &s = it->second;
    s.writer = 0;
    // Nothing past the kept bytes stays; were it to, the next chunk overwrites it, as every
    // chunk is written at its offset.
    if (::truncate(s.path.c_str(), s.received) != 0)
        std::perror("sandbox: cutting a video session back");
}

// Works out the error data for an injected fault. Only code 6001 with subcode 1363037, for a known
// session, touches the session; any other fault's errorData is returned unchanged.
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
        // The offset may only move backwards within what was received. With 6 MiB received and a
        // back offset of 1 MiB, received drops to 1 MiB, the file is cut there and the next window
        // is 1–6 MiB. If the cut fails, received goes to 0 so the client starts over.
        if (back >= 0 && back < s.received) {
            s.received = back;
            if (::truncate(s.path.c_str(), back) != 0)
                s.received = 0;
        }
    }
    // An end_offset given by the fault is sent as it is. Otherwise both offsets come from the
    // session's state.
    if (fault.errorData.is_object() && fault.errorData.contains("end_offset"))
        return fault.errorData;
    return json{{"start_offset", s.received}, {"end_offset", WindowEnd(s, s.received)}};
}

// Handles the three upload phases. start creates a session and an empty file, transfer accepts
// exactly the next window at the bytes received, and finish renames the complete file and records
// the video and its post.
void FacebookSandbox::Impl::GraphVideos(GraphCall &call, std::vector<GraphFilePart> &files,
                                        httplib::Response &res) {
    const std::string pageId = call.segments[0] == "me" ? call.who.pageId : call.segments[0];
    if (!PageById(pageId))
        return GraphErrorNamed(res, "unsupported", call);
    if (!CanPublish(call, pageId, res))
        return;
    const std::string phase = call.fields["upload_phase"];
    // Answers with an offset error that names the window the session expects next.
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
        s.id = NextGraphId(state, "session");
        s.videoId = NextGraphId(state, "video");
        s.pageId = pageId;
        s.size = size;
        std::string error;
        const fs::path dir = FilesDir() / "incoming";
        s.path = (dir / ("session_" + s.id)).string();
        // Each new directory is created with mode 0700 and the session file with mode 0600. A
        // leftover file with the same name is truncated.
        const int fd = MakePrivateDirs(dir, error)
                           ? ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                           : -1;
        // A failed close also fails the start, and the session is registered only after its file
        // exists and state has been saved.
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
    // Transfer and finish need a known session for this Page. Any other combination is reported as
    // upload_timeout.
    auto it = videoSessions.find(call.fields["upload_session_id"]);
    if (phase == "transfer" || phase == "finish") {
        if (it == videoSessions.end() || it->second.pageId != pageId)
            return GraphErrorNamed(res, "upload_timeout", call);
    }
    if (phase == "transfer") {
        VideoSession &s = it->second;
        GraphFilePart *chunk = nullptr;
        // Only the first file part is used, whether or not it is empty.
        for (GraphFilePart &f : files) {
            if (!chunk)
                chunk = &f;
        }
        long long start = -1;
        const long long end = WindowEnd(s, s.received);
        // A chunk written in place must have gone where this call's fields say; one that
        // was not must not race a transfer writing into the session.
        const bool inPlace = chunk && !chunk->sessionId.empty();
        // The chunk must start at received and be exactly one window long. For example, in a 3 MiB
        // session with 1 MiB received, it must start at 1 MiB and be 2 MiB long. A chunk written
        // in place must still hold the writer claim at that start. A chunk read elsewhere is
        // refused while another chunk holds the session.
        if (!ParseOffset(call.fields["start_offset"], start) || start != s.received || !chunk ||
            chunk->part.length != end - start ||
            (inPlace ? chunk->sessionClaim != s.writer || chunk->sessionStart != start
                     : s.writer != 0))
            return mismatch(s);
        // A chunk written in place is already in the file, so only its write failure is checked.
        // Any other chunk is copied in at start.
        if (inPlace
                ? chunk->sessionFailed
                : chunk->part.savedTo.empty() || !CopyInto(chunk->part.savedTo, s.path, start)) {
            // Whatever reached the file is cut off again (here for a copied chunk, when the
            // call ends for one written in place).
            if (!inPlace && ::truncate(s.path.c_str(), s.received) != 0)
                std::perror("sandbox: cutting a video session back");
            GraphErrorNamed(res, "unknown", call);
            res.status = 500;
            return;
        }
        // The stored extension comes from the first accepted chunk's file name.
        if (s.ext.empty())
            s.ext = Extension(BaseName(chunk->part.filename));
        // Advancing received is what accepts the bytes. After this, a later cut back to received
        // keeps them.
        s.received = end;
        return GraphAnswer(res,
                           json{{"start_offset", std::to_string(s.received)},
                                {"end_offset", std::to_string(WindowEnd(s, s.received))}},
                           call);
    }
    if (phase == "finish") {
        VideoSession &s = it->second;
        // Finish needs every byte of the declared size.
        if (s.received != s.size)
            return mismatch(s);
        // The video is stored as "gvideo_<video id>" plus the first chunk's extension, or ".mp4"
        // when there is none.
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
        const std::string postId = pageId + "_" + NextGraphId(state, "post");
        const std::string now = GraphNow();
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
        // If state cannot be saved, the file is moved back to the session's path and the session
        // is kept.
        if (!Save()) {
            fs::rename(FilesDir() / stored, s.path, ec);
            return;
        }
        // The session is dropped only after the video and post are saved.
        videoSessions.erase(it);
        return GraphAnswer(res, json{{"success", true}}, call);
    }
    // Any other upload_phase value, an absent one included, ends here.
    GraphErrorNamed(res, "nonexisting_field", call,
                    "(#100) upload_phase must be one of the following values: start, transfer, "
                    "finish, cancel");
}

} // namespace sandbox
