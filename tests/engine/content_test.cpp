// What the engine inside the application makes of an activation's content.
#include <gtest/gtest.h>

#include <set>

#include "Content.h"

namespace {

TEST(PlayerContent, AFileActivationsListIsReadByThePathsItCanBeMadeOf) {
    // The files that exist; a name may hold ";", a folder's name may end in it.
    const std::set<std::string> files = {"/d/a.html", "/d/b;c.html", "/d/x;", "/d/x;/y.html", "/d;/e.pdf", "/d/x", "/d/y.html"};
    auto isFile = [&](const std::string& p) { return files.contains(p); };
    struct Case {
        std::string list;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"", {}},
        {"/d/a.html", {"/d/a.html"}},
        {"/d/a.html;/d/y.html", {"/d/a.html", "/d/y.html"}},
        {"/d/b;c.html", {"/d/b;c.html"}},
        {"/d/b;c.html;/d/a.html", {"/d/b;c.html", "/d/a.html"}},
        {"/d/a.html;/d/b;c.html", {"/d/a.html", "/d/b;c.html"}},
        // A folder whose name ends in ";": the join that names a file wins.
        {"/d;/e.pdf", {"/d;/e.pdf"}},
        {"/d/x;/y.html", {"/d/x;/y.html"}},
        {"/d/x;/d/y.html", {"/d/x", "/d/y.html"}},
        // Paths that name no file still split where a path can begin, and are kept whole.
        {"/gone/p;q.html;/gone/r.html", {"/gone/p;q.html", "/gone/r.html"}},
        {"/d/a.html;;/d/y.html", {"/d/a.html;", "/d/y.html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(player::activatedFiles(c.list, isFile), c.paths);
    }
}

TEST(PlayerContent, AFailedLoadShowsWhatCouldNotBeOpenedAndWhy) {
    player::LoadFailure failure;
    ASSERT_TRUE(player::failureToShow("UnsupportedUriScheme,corvane-atelier:open/<x>&y", failure));
    EXPECT_EQ(failure.status, "UnsupportedUriScheme");
    EXPECT_EQ(failure.url, "corvane-atelier:open/<x>&y");
    const std::string page = player::failurePage(failure);
    EXPECT_NE(page.find("corvane-atelier:open/&lt;x&gt;&amp;y"), std::string::npos) << page;
    EXPECT_EQ(page.find("<x>"), std::string::npos) << page;
    EXPECT_NE(page.find("UnsupportedUriScheme"), std::string::npos) << page;

    // A navigation that a newer one replaced, and failures of no address, need no page.
    for (const char* payload : {"OperationCanceled,https://example.test/", "Unknown,", "Unknown,about:blank", "Unknown"})
        EXPECT_FALSE(player::failureToShow(payload, failure)) << payload;
    EXPECT_TRUE(player::failureToShow("HostNameNotResolved,https://nowhere.test/", failure));
}

}  // namespace
