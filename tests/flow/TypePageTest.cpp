// The rules of the file-type page: categories, toggling, Select All /
// Deselect All, when Finish is enabled, activation.
#include <gtest/gtest.h>

#include "flow/TypePage.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

std::vector<SignatureRecord>
List(std::initializer_list<std::pair<const char*, const char*>> items) {
    std::vector<SignatureRecord> list;
    for (auto [ext, category] : items) {
        list.push_back(Record(ext, category, B("XXXX")));
        list.back().selected = 0;
    }
    return list;
}

TEST(TypePage, CategoriesUseThePrefixSearchAndAreSorted) {
    auto a = List({{"a", "Doc"}, {"b", "Documents"}, {"c", "audio"}});
    SignatureTypePage pageA(a);
    pageA.Fill();
    EXPECT_EQ(pageA.Categories(), (std::vector<std::string>{"All", "audio", "Doc", "Documents"}));
    EXPECT_EQ(pageA.Category(), "All");
    EXPECT_EQ(pageA.Rows().size(), 3u);
    EXPECT_EQ(pageA.sizeField, "2048");
    auto b = List({{"a", "Documents"}, {"b", "Doc"}, {"c", "DOCUMENTS"}});
    SignatureTypePage pageB(b);
    pageB.Fill();
    EXPECT_EQ(pageB.Categories(), (std::vector<std::string>{"All", "Documents"}));
    pageB.ChooseCategory("Doc");
    ASSERT_EQ(pageB.Rows().size(), 1u); // exact comparison when choosing
    EXPECT_EQ(pageB.Rows()[0].extension, "b");
}

TEST(TypePage, ClicksToggleOnlyInTheCheckBoxAndDriveFinish) {
    auto list = List({{"a", "X"}, {"b", "Y"}, {"b", "Y"}});
    SignatureTypePage page(list);
    page.Fill();
    page.Show();
    EXPECT_FALSE(page.FinishEnabled());
    page.Click(2, 14); // outside the check box
    EXPECT_FALSE(page.Rows()[2].checked);
    page.Click(2, 13);
    EXPECT_TRUE(page.Rows()[2].checked);
    EXPECT_EQ(list[1].selected, 1); // the first record equal in all three texts
    EXPECT_EQ(list[2].selected, 0);
    EXPECT_TRUE(page.FinishEnabled());
    page.Click(2, 0);
    EXPECT_EQ(list[1].selected, 0);
    EXPECT_FALSE(page.FinishEnabled());
    page.Click(9, 0); // no such row
}

TEST(TypePage, SelectAndDeselectAllFollowTheChosenCategory) {
    auto list = List({{"a", "X"}, {"b", "Y"}, {"c", "X"}});
    SignatureTypePage page(list);
    page.Fill();
    page.ChooseCategory("X");
    page.SelectAll();
    EXPECT_TRUE(page.FinishEnabled());
    EXPECT_EQ(list[0].selected + list[1].selected + list[2].selected, 2);
    EXPECT_TRUE(page.Rows()[0].checked && page.Rows()[1].checked);
    page.ChooseCategory("All");
    page.Click(1, 5); // select "b" too
    page.ChooseCategory("X");
    page.DeselectAll();
    EXPECT_TRUE(page.FinishEnabled()); // "b" is still selected
    page.ChooseCategory("Y");
    page.DeselectAll();
    EXPECT_FALSE(page.FinishEnabled());
    // Showing the page looks only at the first record.
    list[2].selected = 1;
    page.Show();
    EXPECT_FALSE(page.FinishEnabled());
    list[0].selected = 1;
    page.sizeField = "1500";
    page.Show();
    EXPECT_TRUE(page.FinishEnabled());
    auto active = page.Activate();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].extension, "c");
    EXPECT_EQ(active[0].maxSizeMiB, 1u);
}

} // namespace
} // namespace qnfat::test
