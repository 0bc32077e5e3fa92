// Graph faults by route and call number, usage headers, and the /_sandbox/graph/ control
// addresses that reach them and the other switches.

#include "SandboxPrivate.h"

#include <algorithm>
#include <cstdlib>

namespace sandbox {

namespace {

const char *const kOAuth = "OAuthException";

} // namespace

const std::vector<GraphErrorPreset> &GraphErrorPresets() {
    // "{method}" and "{id}" in a message are filled from the call.
    static const std::vector<GraphErrorPreset> presets = {
        // Transient.
        {"unknown", 1, 0, true, kOAuth, "An unknown error occurred", "", ""},
        {"service", 2, 0, true, kOAuth,
         "An unexpected error has occurred. Please retry your request later.", "", ""},
        {"transient_flag", 100, 0, true, kOAuth, "(#100) Invalid parameter", "", ""},
        // Slow down.
        {"app_limit", 4, 0, true, kOAuth, "(#4) Application request limit reached", "", ""},
        {"user_limit", 17, 0, true, kOAuth, "(#17) User request limit reached", "", ""},
        {"throttle_9", 9, 0, true, kOAuth, "(#9) This Page has reached its rate limit", "", ""},
        {"throttle_341", 341, 0, true, kOAuth, "(#341) Application limit reached", "", ""},
        {"throttle_613", 613, 0, true, kOAuth,
         "(#613) Calls to this api have exceeded the rate limit.", "", ""},
        {"page_limit", 32, 0, true, kOAuth, "(#32) Page request limited reached", "", ""},
        {"buc_limit", 80001, 0, true, kOAuth,
         "(#80001) There have been too many calls to this Page account. Wait a bit and try "
         "again. For more info, please refer to "
         "https://developers.facebook.com/docs/graph-api/overview/rate-limiting.",
         "", ""},
        {"too_fast", 368, 1390008, false, kOAuth,
         "(#368) The action attempted has been deemed abusive or is otherwise disallowed",
         "You Can't Use This Feature Right Now",
         "It looks like you were misusing this feature by going too fast. You've been "
         "temporarily blocked from using it."},
        // Stop this run.
        {"blocked", 368, 0, false, kOAuth,
         "(#368) The action attempted has been deemed abusive or is otherwise disallowed", "", ""},
        // Sign in again.
        {"expired", 190, 463, false, kOAuth,
         "Error validating access token: Session has expired on Saturday, 12-Dec-26 "
         "10:00:00 PST. The current time is Sunday, 13-Dec-26 02:00:00 PST.",
         "", ""},
        {"checkpoint", 190, 459, false, kOAuth,
         "Error validating access token: You cannot access the app till you log in to "
         "www.facebook.com and follow the instructions given.",
         "", ""},
        {"password_changed", 190, 460, false, kOAuth,
         "Error validating access token: The session has been invalidated because the user "
         "changed their password or Facebook has changed the session for security reasons.",
         "", ""},
        {"not_authorized", 190, 458, false, kOAuth,
         "Error validating access token: The user has not authorized application 20491.", "", ""},
        {"unconfirmed_user", 190, 464, false, kOAuth,
         "Error validating access token: Sessions for the user are not allowed because the "
         "user is not a confirmed user.",
         "", ""},
        {"logged_out", 190, 467, false, kOAuth,
         "Error validating access token: The session is invalid because the user logged out.", "",
         ""},
        {"token_490", 190, 490, false, kOAuth,
         "Error validating access token: The session is invalid.", "", ""},
        {"invalid_token", 190, 0, false, kOAuth,
         "Invalid OAuth access token - Cannot parse access token", "", ""},
        {"session_key", 102, 0, false, kOAuth, "Session key invalid or no longer valid", "", ""},
        // The pairing of this subcode with 190 was not seen in Facebook's own documents.
        {"confirm_identity", 190, 4854002, false, kOAuth,
         "Error validating access token: The user needs to confirm their identity.",
         "Confirm Your Identity",
         "Please confirm your identity in the Facebook app, then try again."},
        // Permission missing.
        {"no_role", 190, 492, false, kOAuth,
         "Error validating access token: The user must be an administrator, editor, or "
         "moderator of the page in order to impersonate it.",
         "", ""},
        {"permission", 200, 0, false, kOAuth,
         "(#200) The user hasn't authorized the application to perform this action", "", ""},
        {"permission_10", 10, 0, false, kOAuth,
         "(#10) This endpoint requires the 'pages_read_engagement' permission or the 'Page "
         "Public Content Access' feature. Refer to "
         "https://developers.facebook.com/docs/apps/review/login-permissions#manage-pages and "
         "https://developers.facebook.com/docs/apps/review/feature#reference-PAGES_ACCESS for "
         "details.",
         "", ""},
        {"permission_283", 283, 0, false, kOAuth,
         "(#283) Requires pages_read_engagement permission to manage the object", "", ""},
        // Feature not available.
        {"capability", 3, 0, false, kOAuth,
         "(#3) Application does not have the capability to make this API call.", "", ""},
        {"deprecated", 12, 0, false, kOAuth,
         "(#12) This endpoint is deprecated for versions v27.0 and higher", "", ""},
        // Permanent.
        {"unsupported", 100, 33, false, "GraphMethodException",
         "Unsupported {method} request. Object with ID '{id}' does not exist, cannot be "
         "loaded due to missing permissions, or does not support this operation. Please read "
         "the Graph API documentation at https://developers.facebook.com/docs/graph-api",
         "", ""},
        {"nonexisting_field", 100, 0, false, kOAuth,
         "(#100) Tried accessing nonexisting field ({id}) on node type (Page)", "", ""},
        {"unknown_path", 2500, 0, false, kOAuth, "Unknown path components: /{id}", "", ""},
        // This file refused.
        {"bad_image", 100, 1366046, false, kOAuth, "Invalid parameter", "Can't Read Files",
         "Your photos couldn't be uploaded. Photos should be less than 4 MB and saved as JPG, "
         "PNG, GIF or TIFF files."},
        {"no_file", 324, 0, false, kOAuth, "(#324) Requires upload file", "", ""},
        // Already posted.
        {"duplicate", 506, 0, false, kOAuth, "(#506) Duplicate status message", "", ""},
        // Seen in other clients' tables only.
        {"already_posted", 100, 1366051, false, kOAuth, "Invalid parameter",
         "Photos Already Posted", "These photos were already posted."},
        // Video uploads.
        {"offset", 6001, 1363037, false, kOAuth,
         "There was a problem uploading your video. Please try again.", "Error Uploading Video",
         "There was a problem uploading your video. Please try uploading it again."},
        {"upload_timeout", 6001, 1363030, false, kOAuth,
         "Your video upload timed out before it could be completed. This is probably because "
         "of a slow network connection or because the video you're trying to upload is too "
         "large. Please try again.",
         "Video Upload Time Out",
         "Your video upload timed out before it could be completed. This is probably because "
         "of a slow network connection or because the video you're trying to upload is too "
         "large. Please try again."},
        {"video_retry", 6001, 1363019, false, kOAuth,
         "There was a problem uploading your video. Please try again.", "Error Uploading Video",
         "There was a problem uploading your video. Please try uploading it again."},
        {"finish_retry", 6001, 1363011, false, kOAuth,
         "There was a problem uploading your video. Please try again.", "Error Uploading Video",
         "There was a problem uploading your video. Please try uploading it again."},
        // Compared as a subcode by one client, as a code by others: both carry it.
        {"start_retry", 6000, 6000, false, kOAuth,
         "There was a problem uploading your video file. Please try again with another file.", "",
         ""},
    };
    return presets;
}

json GraphErrorBody(const GraphFault &fault) {
    // The fallback used when fault.preset is empty or names no entry: code 1, transient, the
    // unknown-error message. A fault armed with only a code therefore still gets a message and a
    // type.
    GraphErrorPreset p{"", 1, 0, true, kOAuth, "An unknown error occurred", "", ""};
    // Linear scan. The last entry whose name matches replaces the fallback; the table's names are
    // all distinct, so at most one does.
    for (const GraphErrorPreset &candidate : GraphErrorPresets()) {
        if (candidate.name == fault.preset)
            p = candidate;
    }
    // Overrides apply only when set. A zero code or subcode and an empty string keep the preset's
    // value, so a fault cannot blank a preset's subcode or user texts. Example: preset "expired"
    // (190/463) with subcode 999 answers code 190, error_subcode 999.
    if (fault.code)
        p.code = fault.code;
    if (fault.subcode)
        p.subcode = fault.subcode;
    // transient is optional. An explicit false overrides a transient preset such as "app_limit",
    // while leaving it unset keeps the preset's flag.
    if (fault.transient)
        p.transient = *fault.transient;
    if (!fault.message.empty())
        p.message = fault.message;
    if (!fault.type.empty())
        p.type = fault.type;
    if (!fault.userTitle.empty())
        p.userTitle = fault.userTitle;
    if (!fault.userMsg.empty())
        p.userMsg = fault.userMsg;
    // message, type and code are always present. The remaining keys are added only when they carry
    // something, so a subcode of 0 and empty user texts never appear.
    json e = {{"message", p.message}, {"type", p.type}, {"code", p.code}};
    if (p.subcode)
        e["error_subcode"] = p.subcode;
    // No preset supplies error_data, so it appears only when the fault carries it. The control
    // address sets it only from a parameter that parsed as JSON.
    if (!fault.errorData.is_null())
        e["error_data"] = fault.errorData;
    // Facebook leaves is_transient out of its "unsupported operation" answers.
    if (p.type != "GraphMethodException")
        e["is_transient"] = p.transient;
    if (!p.userTitle.empty())
        e["error_user_title"] = p.userTitle;
    if (!p.userMsg.empty())
        e["error_user_msg"] = p.userMsg;
    // Each body gets a fresh trace id from GraphTraceId.
    e["fbtrace_id"] = GraphTraceId();
    // Wrapped as {"error": {...}}, the shape of a Graph error answer.
    return json{{"error", e}};
}

// Called with the route name of an incoming call; returns the fault to apply, or nothing. The
// mutex is held across the whole scan, so concurrent calls each count as their own call number.
std::optional<GraphFault> FacebookSandbox::Impl::TakeGraphFault(const std::string &route) {
    std::lock_guard lock(mutex);
    std::optional<GraphFault> taken;
    // Every armed fault of the route counts this call, so two faults armed for calls 2
    // and 3 of a route hit exactly those calls.
    for (auto it = graph.faults.begin(); it != graph.faults.end();) {
        // A fault whose route is "*" matches calls of every route; any other route matches only
        // its exact name.
        if (it->fault.route != route && it->fault.route != "*") {
            ++it;
            continue;
        }
        // skip counts down the calls to let through before the fault starts. Example: at=2,
        // count=2 on route "feed" is stored as skip 1, left 2. Call 1 drops skip to 0 and passes;
        // calls 2 and 3 are spoiled. Call 3 brings left to 0 and erases the entry, so call 4
        // passes.
        if (it->skip > 0) {
            --it->skip;
            ++it;
            continue;
        }
        // When several armed faults hit the same call, the earliest armed one is returned. Every
        // one of them still uses up one of its calls.
        if (!taken)
            taken = it->fault;
        // erase returns the following element, which keeps the iterator valid while the vector
        // shrinks.
        if (--it->left <= 0)
            it = graph.faults.erase(it);
        else
            ++it;
    }
    // Empty when no armed fault matched, or when every matching one was still skipping.
    return taken;
}

// Sets the rate-usage headers of an answer from the stored graph.usage. Any non-negative field of
// the fault's usage replaces the stored one, and a negative level means unset throughout. Takes no
// lock of its own while reading graph.usage.
void FacebookSandbox::Impl::UsageHeaders(httplib::Response &res, const GraphCall &call,
                                         const GraphUsage *fault) {
    GraphUsage u = graph.usage;
    if (fault) {
        if (fault->app >= 0)
            u.app = fault->app;
        if (fault->buc >= 0)
            u.buc = fault->buc;
        if (fault->page >= 0)
            u.page = fault->page;
        if (fault->regainMinutes >= 0)
            u.regainMinutes = fault->regainMinutes;
    }
    // The fields differ so that a reader must take the highest of them.
    auto figures = [](int level) {
        // Example: level 80 gives call_count 80, total_cputime 60, total_time 40. Integer division
        // rounds down, so level 1 gives 1, 0, 0.
        return json{
            {"call_count", level}, {"total_cputime", level * 3 / 4}, {"total_time", level / 2}};
    };
    // A Page token is recognised by a non-empty pageId on the caller.
    const bool pageToken = !call.who.pageId.empty();
    // Calls with a user token count against the app, those with a Page token against the
    // Page (Business Use Case).
    if (!pageToken || u.app >= 0)
        res.set_header("X-App-Usage", Dump(figures(u.app >= 0 ? u.app : 1)));
    // The Business Use Case header goes out on every Page-token call, and on user-token calls only
    // when a buc level is set. An unset level is reported as 1, as for X-App-Usage above, which
    // every user-token call gets.
    if (pageToken || u.buc >= 0) {
        // The header's key is the Page id. For a user-token call it falls back to the first path
        // segment, then to the fixed id when the path has no segments.
        std::string key = call.who.pageId;
        if (key.empty())
            key = call.segments.empty() ? std::string("20491") : call.segments.front();
        json entry = figures(u.buc >= 0 ? u.buc : 1);
        entry["type"] = "pages";
        // A negative, unset regainMinutes is reported as 0.
        entry["estimated_time_to_regain_access"] = std::max(u.regainMinutes, 0);
        res.set_header("X-Business-Use-Case-Usage", Dump(json{{key, json::array({entry})}}));
    }
    // X-Page-Usage has no default. It is sent only when a page level is set, through
    // SetGraphUsage, the usage address or the fault.
    if (u.page >= 0)
        res.set_header("X-Page-Usage", Dump(figures(u.page)));
}

// ---------------------------------------------------------------------------------------
// Public calls

std::string FacebookSandbox::GraphHostURL() const {
    return "http://127.0.0.1:" + std::to_string(d->port) + "/";
}

std::string FacebookSandbox::GraphVideoHostURL() const {
    return "http://localhost:" + std::to_string(d->port) + "/";
}

std::string FacebookSandbox::GraphDialogURL(const std::string &aVersion, const std::string &aScope,
                                            const std::string &aState) const {
    // Builds the sign-in dialog address that asks for a token answer. The redirect target, scope
    // and state are URL-encoded; the version is inserted as given.
    return BaseURL() + aVersion + "/dialog/oauth?client_id=20491&redirect_uri=" +
           UrlEncode(BaseURL() + "connect/login_success.html") +
           "&response_type=token&scope=" + UrlEncode(aScope) + "&state=" + UrlEncode(aState);
}

// Arms a fault from code, as the /_sandbox/graph/fault address does, but without checking the
// preset name or requiring a preset or code.
void FacebookSandbox::FailGraph(const GraphFault &aFault) {
    // A non-positive at or count arms nothing and reports nothing.
    if (aFault.count <= 0 || aFault.at <= 0)
        return;
    std::lock_guard lock(d->mutex);
    // skip is at-1, so at=1 spoils the very next matching call; left starts at count.
    d->graph.faults.push_back({aFault, aFault.at - 1, aFault.count});
}

void FacebookSandbox::SetGraphUsage(const GraphUsage &aUsage) {
    std::lock_guard lock(d->mutex);
    // Replaces the whole usage. A field left negative returns its header to UsageHeaders' default
    // handling.
    d->graph.usage = aUsage;
}

void FacebookSandbox::SetGraphOptions(const GraphOptions &aOptions) {
    std::lock_guard lock(d->mutex);
    // GetGraphOptions reads these back as a copy taken under the same mutex.
    d->graph.options = aOptions;
}

GraphOptions FacebookSandbox::GetGraphOptions() const {
    std::lock_guard lock(d->mutex);
    return d->graph.options;
}

// ---------------------------------------------------------------------------------------
// Control addresses

namespace {

// Answers 400 with the reason as plain text. Handlers return it directly, so nothing after it
// runs.
void Bad(httplib::Response &res, const std::string &why) {
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
}

// Leaves the status at its default and answers "ok" as plain text.
void Ok(httplib::Response &res) {
    res.set_content("ok\n", "text/plain");
}

// Comparison is exact, so any other value counts as false: "TRUE", "0" and an empty value all do.
bool Flag(const std::string &v) {
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

// A number parameter; false when given but not a whole number.
bool Number(const httplib::Request &req, const char *name, long long &out) {
    // An absent parameter leaves out at the caller's default and succeeds.
    if (!req.has_param(name))
        return true;
    const std::string v = req.get_param_value(name);
    char *end = nullptr;
    // strtoll skips leading white space, so " 5" reads as 5. "5x" leaves end on 'x' and is
    // refused.
    const long long n = std::strtoll(v.c_str(), &end, 10);
    // An empty value would pass the end check, because strtoll stops at its terminator; hence the
    // separate emptiness test.
    if (v.empty() || *end != '\0')
        return false;
    out = n;
    return true;
}

// Splits on commas and spaces alike and drops empty items. "a, b,,c" yields a, b, c, and "" yields
// nothing.
std::vector<std::string> SplitList(const std::string &text) {
    std::vector<std::string> out;
    std::string item;
    // The appended comma flushes the last item without a separate step after the loop.
    for (char c : text + ",") {
        if (c == ',' || c == ' ') {
            if (!item.empty())
                out.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return out;
}

} // namespace

// Registers the GET control addresses. They arm faults, set usage and options, size generated
// Pages and albums, shape a Page, issue and expire tokens, and reset the controls. A bad parameter
// answers 400 with a reason.
void FacebookSandbox::Impl::RoutesGraphControl() {
    auto &s = server;
    // Arms one fault. Parameters not given keep the defaults below: route "*", at 1, count 1. A
    // bare call with a preset therefore spoils the next Graph call of any route.
    s.Get("/_sandbox/graph/fault", [this](const httplib::Request &req, httplib::Response &res) {
        GraphFault f;
        static const std::map<std::string, GraphFault::Kind> kinds = {
            {"error", GraphFault::Error}, {"answer", GraphFault::Answer},
            {"raw", GraphFault::Raw},     {"html", GraphFault::Html},
            {"drop", GraphFault::Drop},   {"drop_mid", GraphFault::DropMidBody}};
        // Kind names map onto GraphFault::Kind, and an unknown name is refused. Without the
        // parameter, f keeps its default kind.
        if (req.has_param("kind")) {
            auto it = kinds.find(req.get_param_value("kind"));
            if (it == kinds.end())
                return Bad(res, "kind is one of error, answer, raw, html, drop, drop_mid");
            f.kind = it->second;
        }
        f.route = req.has_param("route") ? req.get_param_value("route") : "*";
        // An empty preset is allowed here; GraphErrorBody then starts from its unknown-error
        // fallback.
        f.preset = req.get_param_value("preset");
        if (!f.preset.empty() &&
            std::none_of(GraphErrorPresets().begin(), GraphErrorPresets().end(),
                         [&](const GraphErrorPreset &p) { return p.name == f.preset; }))
            return Bad(res, "unknown preset " + f.preset);
        // -1 marks drop_after and the usage levels as not given; UsageHeaders reads negative usage
        // levels as unset.
        long long at = 1, count = 1, code = 0, subcode = 0, status = 0, dropAfter = -1;
        long long app = -1, buc = -1, page = -1, regain = -1;
        // All numbers are parsed before anything is stored. at and count must be positive, as
        // FailGraph requires; the others may be any whole number.
        if (!Number(req, "at", at) || !Number(req, "count", count) || !Number(req, "code", code) ||
            !Number(req, "subcode", subcode) || !Number(req, "status", status) ||
            !Number(req, "drop_after", dropAfter) || !Number(req, "app_usage", app) ||
            !Number(req, "buc_usage", buc) || !Number(req, "page_usage", page) ||
            !Number(req, "regain", regain) || at <= 0 || count <= 0)
            return Bad(res, "at and count are positive; code, subcode, status, drop_after, "
                            "app_usage, buc_usage, page_usage and regain are numbers");
        f.at = int(at);
        f.count = int(count);
        f.code = int(code);
        f.subcode = int(subcode);
        f.status = int(status);
        f.dropAfter = dropAfter;
        // Order is app, buc, page, regain, as UsageHeaders reads them.
        f.usage = {int(app), int(buc), int(page), int(regain)};
        // Without the parameter transient stays unset, so GraphErrorBody keeps the preset's flag.
        if (req.has_param("transient"))
            f.transient = Flag(req.get_param_value("transient"));
        // get_param_value yields an empty string for an absent parameter. GraphErrorBody reads
        // that as "keep the preset's text".
        f.message = req.get_param_value("message");
        f.type = req.get_param_value("type");
        f.userTitle = req.get_param_value("user_title");
        f.userMsg = req.get_param_value("user_msg");
        f.body = req.get_param_value("body");
        if (req.has_param("error_data")) {
            // Parsed with exceptions off, so bad JSON gives a discarded value instead of throwing.
            f.errorData = json::parse(req.get_param_value("error_data"), nullptr, false);
            if (f.errorData.is_discarded())
                return Bad(res, "error_data is not JSON");
        }
        // Only the error kind needs a preset or code to build a body from; other kinds may arm
        // with neither.
        if (f.kind == GraphFault::Error && f.preset.empty() && f.code == 0)
            return Bad(res, "an error needs a preset or a code");
        // The lock is taken only for the push, after all parsing.
        std::lock_guard lock(mutex);
        // Stored the same way FailGraph stores it: skip at-1, left count.
        graph.faults.push_back({f, f.at - 1, f.count});
        Ok(res);
    });
    // Replaces the whole usage, so any level not given becomes -1. "?app=90" also clears a buc,
    // page or regain level set earlier.
    s.Get("/_sandbox/graph/usage", [this](const httplib::Request &req, httplib::Response &res) {
        long long app = -1, buc = -1, page = -1, regain = -1;
        if (!Number(req, "app", app) || !Number(req, "buc", buc) || !Number(req, "page", page) ||
            !Number(req, "regain", regain))
            return Bad(res, "app, buc, page and regain are numbers");
        std::lock_guard lock(mutex);
        graph.usage = {int(app), int(buc), int(page), int(regain)};
        Ok(res);
    });
    // Unlike usage, options start from the current values, so only given parameters change. The
    // lock is held from the start. An early return through Bad leaves graph.options untouched
    // because o is a copy.
    s.Get("/_sandbox/graph/options", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        GraphOptions o = graph.options;
        long long videoHost = o.videoHostStatus, ready = o.readyAfterPolls, limit = o.photoLimit;
        // video_host accepts only 0, 404 or 410; ready_after and photo_limit take any whole
        // number.
        if (!Number(req, "video_host", videoHost) || !Number(req, "ready_after", ready) ||
            !Number(req, "photo_limit", limit) ||
            (videoHost != 0 && videoHost != 404 && videoHost != 410))
            return Bad(res, "video_host is 0, 404 or 410; ready_after and photo_limit are "
                            "numbers");
        o.videoHostStatus = int(videoHost);
        o.readyAfterPolls = int(ready);
        o.photoLimit = limit;
        if (req.has_param("album_creation"))
            o.albumCreation = Flag(req.get_param_value("album_creation"));
        if (req.has_param("cover")) {
            const std::string cover = req.get_param_value("cover");
            // Stored as a flag: "id" sets coverAsId and "object" clears it.
            if (cover != "object" && cover != "id")
                return Bad(res, "cover is object or id");
            o.coverAsId = cover == "id";
        }
        if (req.has_param("album_photo_post_id"))
            o.albumPhotoPostId = Flag(req.get_param_value("album_photo_post_id"));
        // served_version is stored as given, even when empty.
        if (req.has_param("served_version"))
            o.servedVersion = req.get_param_value("served_version");
        graph.options = o;
        Ok(res);
    });
    // Sets how many Pages to generate for the person with that e-mail, keyed by person id. 0 is
    // allowed, and the count is capped at 999999.
    s.Get("/_sandbox/graph/pages", [this](const httplib::Request &req, httplib::Response &res) {
        long long count = 0;
        if (!Number(req, "count", count) || count < 0)
            return Bad(res, "count is a number");
        std::lock_guard lock(mutex);
        // Looked up under the lock; an unknown or absent e-mail answers 400.
        const json person = GraphPersonByEmail(req.get_param_value("email"));
        if (person.is_null())
            return Bad(res, "no person with that e-mail");
        graph.generatedPages[person["id"]] = int(std::min(count, 999999LL));
        Ok(res);
    });
    // Same for the albums of an existing Page, named by id, capped at 9999.
    s.Get("/_sandbox/graph/albums", [this](const httplib::Request &req, httplib::Response &res) {
        long long count = 0;
        if (!Number(req, "count", count) || count < 0)
            return Bad(res, "count is a number");
        std::lock_guard lock(mutex);
        const std::string page = req.get_param_value("page");
        if (!PageById(page))
            return Bad(res, "no such Page");
        graph.generatedAlbums[page] = int(std::min(count, 9999LL));
        Ok(res);
    });
    // Shapes one existing Page. tasks replaces its task list, and an empty value gives an empty
    // list; albums chooses whether its albums are served or refused.
    s.Get("/_sandbox/graph/page", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        const std::string id = req.get_param_value("id");
        if (!PageById(id))
            return Bad(res, "no such Page");
        if (req.has_param("tasks"))
            graph.tasks[id] = SplitList(req.get_param_value("tasks"));
        if (req.has_param("albums")) {
            const std::string albums = req.get_param_value("albums");
            if (albums != "serve" && albums != "refuse")
                return Bad(res, "albums is serve or refuse");
            graph.albumsRefused[id] = albums == "refuse";
        }
        Ok(res);
    });
    // Issues a token for the person with that e-mail, granting every scope from GraphAllScopes
    // that is not in the declined list. Declined names pass to IssueToken as given, including ones
    // that are not scopes. The record is saved, and the token is sent back as plain text.
    s.Get("/_sandbox/graph/token", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        const json person = GraphPersonByEmail(req.get_param_value("email"));
        if (person.is_null())
            return Bad(res, "no person with that e-mail");
        const std::vector<std::string> declined = SplitList(req.get_param_value("declined"));
        std::vector<std::string> granted;
        for (const std::string &scope : GraphAllScopes()) {
            if (std::find(declined.begin(), declined.end(), scope) == declined.end())
                granted.push_back(scope);
        }
        const std::string token = IssueToken(person["id"], granted, declined);
        Save();
        res.set_content(token + "\n", "text/plain");
    });
    // Marks a token expired by adding it to the saved record. Nothing checks that the token exists
    // or is already listed, so a repeat is stored again.
    s.Get("/_sandbox/graph/expire", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string token = req.get_param_value("token");
        if (token.empty())
            return Bad(res, "token is needed");
        std::lock_guard lock(mutex);
        // Kept in state and saved, unlike the in-memory controls, so reset leaves expired tokens
        // in place.
        state["graph"]["expired"].push_back(token);
        Save();
        Ok(res);
    });
    // Replaces every in-memory control with a default GraphControls: armed faults, usage, options,
    // generated counts, tasks and album refusals. Issued and expired tokens in state stay.
    s.Get("/_sandbox/graph/reset", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex);
        graph = GraphControls();
        Ok(res);
    });
}

} // namespace sandbox
