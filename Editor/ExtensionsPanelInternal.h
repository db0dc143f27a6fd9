#pragma once
// Seams of the Extensions window for tests.

#include "Application/Widgets/TestAids.h"
#include "online/ExtensionCatalogue.h"

#include <string>
#include <string_view>
#include <vector>

namespace twkui::detail {

// A pin as the "Pin" column shows it: 15 characters or more as the first 12 and
// "..", an empty one as "-".
std::string pinLabel(const std::string& pin);

// The candidate filter: an empty filter passes all; otherwise the filter, lower-cased
// byte by byte, must occur in the lower-cased name or category.
bool passesFilter(const twk::ExtensionInfo& entry, std::string_view filter);

// One row of the "Built in" table as the last frame drew it.
struct ExtensionRowView {
    std::string id;
    testaid::Rect on{};     // the "##on" box
    testaid::Rect compat{}; // the "Compat." text
    std::string compatText; // "OK", "Warning", "Problem" or "-"
};
const std::vector<ExtensionRowView>& lastExtensionRows();

// Back to the start: empty filter, knob 0.5, switch on.
void resetExtensionsPanel();

} // namespace twkui::detail
