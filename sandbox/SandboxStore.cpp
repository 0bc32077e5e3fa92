// The record of what the service received: load, save, look-ups.

#include "SandboxPrivate.h"

namespace sandbox {

// Builds the record for a first start: the counters, two accounts, five albums, and empty lists
// for photos, videos, feed and links.
json FacebookSandbox::Impl::Seed() {
    // Two accounts with different names, pictures and albums. The Graph ids are above
    // 2^53 on purpose: a client that reads them through a double loses digits.
    json s;
    // NextId adds one to these counters, so the first new album gets "11" and the first new video
    // gets "123456789001".
    s["counters"] = {{"album", 10}, {"photo", 100}, {"video", 123456789000LL}, {"post", 500}};
    s["accounts"] = json::array({
        {{"id", "100001"},
         {"email", "alice@example.com"},
         {"name", "Alice Finch"},
         {"first_name", "Alice"},
         {"last_name", "Finch"},
         {"gender", "female"},
         {"timezone", -5},
         {"locale", "en_US"},
         {"verified", true},
         {"updated_time", "2010-11-02T09:14:00+0000"},
         {"token", "SBX.alice.1f4e7c"}},
        {{"id", "100002"},
         {"email", "bob@example.com"},
         {"name", "Bob Marsh"},
         {"first_name", "Bob"},
         {"last_name", "Marsh"},
         {"gender", "male"},
         {"timezone", 1},
         {"locale", "de_DE"},
         {"verified", false},
         {"bio", "Takes pictures of birds."},
         {"updated_time", "2010-10-21T17:40:00+0000"},
         {"token", "SBX.bob.93ac02"}},
    });
    // Every album starts with an empty location and no photo entries. "seeded" counts photos the
    // album is taken to hold already, and AlbumSize adds it to the real entries.
    auto album = [](const char *aid, const char *gid, const char *owner, const char *name,
                    const char *visible, int seeded, const char *description) {
        return json{{"aid", aid},
                    {"gid", gid},
                    {"owner", owner},
                    {"name", name},
                    {"visible", visible},
                    {"seeded", seeded},
                    {"location", ""},
                    {"description", description},
                    {"photos", json::array()}};
    };
    s["albums"] = json::array({
        album("100001_1", "10150146071791729", "100001", "Wall Photos", "everyone", 3, ""),
        album("100001_2", "10150146071791730", "100001", "Trip to the Coast", "friends", 5,
              "A week by the sea"),
        album("100001_3", "10150146071791731", "100001", "Full Album", "friends", kAlbumLimit,
              "Already holds as many photos as an album can"),
        album("100002_1", "10150146071791801", "100002", "Profile Pictures", "everyone", 1, ""),
        album("100002_2", "10150146071791802", "100002", "Garden", "friends of friends", 0,
              "Birds and flowers"),
    });
    s["photos"] = json::array();
    s["videos"] = json::array();
    s["feed"] = json::array();
    s["links"] = json::array();
    return s;
}

// Fills state with the record on disk when one exists, or otherwise with a fresh seed that is
// written out at once. On false, the reason is left in error.
bool FacebookSandbox::Impl::Load() {
    // The record holds every account's token: what the service creates is its owner's alone.
    if (!MakePrivateDirs(FilesDir(), error))
        return false;
    if (fs::exists(StatePath())) {
        // Parsing with exceptions off turns bad JSON into a discarded value instead of a throw. A
        // damaged file is then refused with a message rather than ending the process.
        json loaded = json::parse(ReadFile(StatePath()), nullptr, false);
        if (loaded.is_discarded() || !loaded.is_object() || !loaded.contains("accounts")) {
            error = StatePath().string() + " is not a sandbox record";
            return false;
        }
        state = std::move(loaded);
        // Both branches call EnsureGraphRecord before returning, so a loaded record and a seeded
        // one alike have their Graph parts in place.
        EnsureGraphRecord();
    } else {
        state = Seed();
        EnsureGraphRecord();
        // Saving the seed at once means a later Load reads the same accounts and tokens instead of
        // seeding again.
        if (!Save()) {
            error = "cannot write " + StatePath().string();
            return false;
        }
    }
    return true;
}

bool FacebookSandbox::Impl::Save() {
    // Dump never throws, so a value that slipped in unconverted cannot make every later
    // save fail; a write that fails is reported to the caller, which undoes its change.
    if (WriteFileAtomic(StatePath(), Dump(state, 2),
                        fs::perms::owner_read | fs::perms::owner_write))
        return true;
    // saveFailed is only set here and never cleared by this method, so it records that at least
    // one save has failed.
    saveFailed = true;
    return false;
}

// An empty token matches nothing, even an account whose token field is empty.
json *FacebookSandbox::Impl::AccountByToken(const std::string &token) {
    if (token.empty())
        return nullptr;
    for (json &a : state["accounts"]) {
        if (a["token"] == token)
            return &a;
    }
    return nullptr;
}

json *FacebookSandbox::Impl::AccountById(const std::string &id) {
    for (json &a : state["accounts"]) {
        if (a["id"] == id)
            return &a;
    }
    return nullptr;
}

// Like the other look-ups, this is a linear scan that returns a pointer into an array of state. A
// later insertion into that array can move the element and leave the pointer dangling.
json *FacebookSandbox::Impl::AlbumByAid(const std::string &aid) {
    for (json &a : state["albums"]) {
        if (a["aid"] == aid)
            return &a;
    }
    return nullptr;
}

json *FacebookSandbox::Impl::AlbumByGid(const std::string &gid) {
    for (json &a : state["albums"]) {
        if (a["gid"] == gid)
            return &a;
    }
    return nullptr;
}

// For example, an album seeded with 5 that has two uploaded photo entries has size 7.
int FacebookSandbox::Impl::AlbumSize(const json &album) const {
    return album.value("seeded", 0) + int(album["photos"].size());
}

// The counter is written back before the id is returned, but nothing is saved here. A missing
// counter starts at 0, so its first id is "1".
std::string FacebookSandbox::Impl::NextId(const char *counter) {
    long long n = state["counters"].value(counter, 0LL) + 1;
    state["counters"][counter] = n;
    return std::to_string(n);
}

// For example, album "100001_2" gives Base() + "album.php?aid=100001_2&id=100001".
std::string FacebookSandbox::Impl::AlbumLink(const json &album) const {
    return Base() + "album.php?aid=" + album["aid"].get<std::string>() +
           "&id=" + album["owner"].get<std::string>();
}

} // namespace sandbox
