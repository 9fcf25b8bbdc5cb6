#pragma once
// The rules of the Ziza Ruvize's file-type page (CSignatureSecondPage), kept
// out of any window so the desktop app and tests share them: the rows of the
// list, the category drop-down with its prefix search, toggling a row,
// Select All / Deselect All, when Finish is enabled, and the activation of the
// selection with the size field.
#include <string>
#include <vector>

#include "tracer/Signature.h"

namespace qnfat {

class SignatureTypePage {
  public:
    struct Row {
        std::string name, extension, category;
        bool checked = false;
    };

    // Works on the loaded list (its selected bytes change as the user clicks).
    explicit SignatureTypePage(std::vector<SignatureRecord>& list) : list_(list) {}

    // Filling the page: every record as a row, the drop-down built and set to
    // "All", the size field "2048".
    void Fill();
    // Showing the page: Finish follows the first record's selected byte.
    void Show() { finishEnabled_ = !list_.empty() && list_.front().selected; }

    const std::vector<std::string>& Categories() const { return categories_; }
    const std::string& Category() const { return category_; }
    const std::vector<Row>& Rows() const { return rows_; }
    bool FinishEnabled() const { return finishEnabled_; }
    std::string sizeField;

    void ChooseCategory(const std::string& category);
    // A click at horizontal position x on a row: toggles it inside the check
    // box (0 ≤ x ≤ 13) and updates the first record equal in all three texts.
    void Click(std::size_t row, int x);
    void SelectAll() { SetAll(true); }
    void DeselectAll() { SetAll(false); }
    // Finish: the active list (reverse list order, the size field's MiB).
    std::vector<SignatureRecord> Activate() const { return ActivateSelection(list_, sizeField); }

  private:
    void SetAll(bool on);
    bool AnySelected() const;
    std::vector<SignatureRecord>& list_;
    std::vector<std::string> categories_;
    std::string category_;
    std::vector<Row> rows_;
    bool finishEnabled_ = false;
};

} // namespace qnfat
