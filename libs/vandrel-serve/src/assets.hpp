#pragma once
// The explorer's pages and scripts, built into the program from assets/.

#include <optional>
#include <string_view>

namespace vandrel::serve {

// The bytes of the asset file `name` ("index.html", "app.js", …), if there is one.
std::optional<std::string_view> find_asset(std::string_view name);

}  // namespace vandrel::serve
