// What the engine inside an application makes of an activation's content: the files a
// file activation names, and the page a view shows when its address could not be opened.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

// The paths in a file activation's list (what follows "File="): the paths joined by ";".
// A file's name may hold a ";" itself, so the list is read by the paths it can be made
// of: every path is absolute, so a piece that does not begin with "/" continues the
// path before it; where pieces could also join across a "/" (a folder whose name ends
// in ";"), the longest join that `isFile` accepts is taken. Empty paths are dropped.
std::vector<std::string> activatedFiles(std::string_view list, const std::function<bool(const std::string&)>& isFile);

// A load failure's report ("HandleLoadFailed": the status name, a comma, the address).
struct LoadFailure {
    std::string status, url;
};
// The failure a view's page shows, or nothing for one that needs no page: a navigation
// that a newer one replaced (OperationCanceled), or a failure of no address.
bool failureToShow(std::string_view payload, LoadFailure& failure);
// The page that says which address could not be opened, and why.
std::string failurePage(const LoadFailure& failure);

}  // namespace player
