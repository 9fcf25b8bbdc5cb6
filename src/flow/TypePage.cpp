/*
 * Keeps the file-type page's state over a signature list the page does not own. Fill builds the
 * category drop-down and the rows, and ChooseCategory filters the rows. Click and SetAll change
 * both the shown rows and the records' selected bytes, and both recompute whether Finish is
 * enabled. Rows are copies of record fields, matched back to records by name, extension and
 * category, so no row exists until Fill or ChooseCategory has run.
 */
#include "flow/TypePage.h"

#include <algorithm>
#include <cctype>

#include "tracer/TracerTexts.h"

namespace qnfat {

namespace {
// Casts to unsigned char so tolower stays defined for bytes above 127.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
} // namespace

void SignatureTypePage::Fill() {
    categories_.clear();
    for (const SignatureRecord& r : list_) {
        // The drop-down's prefix search: an item that begins with the category
        // (without case) counts as the category already being there.
        const std::string wanted = Lower(r.category);
        // Order matters: if "Images" is already listed, a later "image" is skipped. If "image"
        // came first, "Images" is still added, since "images" does not begin with "image".
        bool found =
            std::any_of(categories_.begin(), categories_.end(),
                        [&](const std::string& item) { return Lower(item).rfind(wanted, 0) == 0; });
        if (!found)
            categories_.push_back(r.category);
    }
    // "All" is added after the scan and then sorted with the rest. The stable sort keeps names
    // that differ only in case in the order they were found.
    categories_.push_back(TracerTexts::AllCategories);
    std::stable_sort(
        categories_.begin(), categories_.end(),
        [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    ChooseCategory(TracerTexts::AllCategories);
    sizeField = TracerTexts::DefaultSize;
}

void SignatureTypePage::ChooseCategory(const std::string& category) {
    category_ = category;
    rows_.clear();
    const bool all = category == TracerTexts::AllCategories;
    for (const SignatureRecord& r : list_)
        if (all || r.category == category)
            rows_.push_back({r.name, r.extension, r.category, r.selected == 1});
}

bool SignatureTypePage::AnySelected() const {
    return std::any_of(list_.begin(), list_.end(),
                       [](const SignatureRecord& r) { return r.selected != 0; });
}

void SignatureTypePage::Click(std::size_t row, int x) {
    // Clicks outside the 0–13 check-box range or past the last row do nothing.
    if (row >= rows_.size() || x < 0 || x > 13)
        return;
    Row& shown = rows_[row];
    shown.checked = !shown.checked;
    // Only the first matching record changes; any duplicates keep their byte.
    for (SignatureRecord& r : list_)
        if (r.name == shown.name && r.extension == shown.extension &&
            r.category == shown.category) {
            r.selected = shown.checked ? 1 : 0;
            break;
        }
    finishEnabled_ = AnySelected();
}

void SignatureTypePage::SetAll(bool on) {
    const bool all = category_ == TracerTexts::AllCategories;
    std::size_t row = 0;
    // Records are paired with rows by position, which relies on ChooseCategory having walked the
    // list in the same order for the same category_.
    for (SignatureRecord& r : list_) {
        if (!all && r.category != category_)
            continue;
        r.selected = on ? 1 : 0;
        if (row < rows_.size())
            rows_[row++].checked = on;
    }
    // Selecting always enables Finish. Deselecting checks the whole list, so records still
    // selected in other categories keep it enabled.
    finishEnabled_ = on || AnySelected();
}

} // namespace qnfat
