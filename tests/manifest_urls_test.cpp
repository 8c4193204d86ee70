/*
 * Checks where manifest_url_list takes its addresses from. TOLVEK_MANIFEST, when it holds valid
 * UTF-8, replaces the whole list; otherwise the addresses cached in the manifest come first and
 * the built-in default follows. Each test writes its cached list through the fixture's cache()
 * into its temporary folder.
 */
#include "home/manifest_urls.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "home/manifest.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

using test::ScopedEnv;

class ManifestUrlsTest : public test::TempDirTest {
protected:
    void cache(std::vector<std::string> urls) {
        Manifest m;
        m.server = "s";
        m.manifest_urls = std::move(urls);
        ASSERT_TRUE(save_manifest(dir(), m));
    }
    const std::string builtin = build::default_manifest_urls;
};

TEST_F(ManifestUrlsTest, EnvironmentIsTheWholeList) {
    cache({"https://cached/manifest.json"});
    struct Case {
        std::string value;
        std::vector<std::string> urls;
    };
    // A blank value still overrides the cached list and leaves no address at all. Unicode spaces
    // such as U+00A0, U+2003 and U+0085 separate addresses too, and repeated addresses stay, in
    // order.
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"https://a/m.json", {"https://a/m.json"}},
        {"  https://a\u00A0https://b\u2003\u2003https://a\n",
         {"https://a", "https://b", "https://a"}},
        {"https://a\u0085https://b", {"https://a", "https://b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv env("TOLVEK_MANIFEST", c.value.c_str());
        EXPECT_EQ(manifest_url_list(dir()), c.urls);
    }
}

TEST_F(ManifestUrlsTest, InvalidUtf8InTheEnvironmentIsIgnored) {
    cache({"https://cached/manifest.json"});
    // The byte 0xFF never occurs in UTF-8. It discards the whole value, including the readable
    // part before it.
    ScopedEnv env("TOLVEK_MANIFEST", "https://a\xFF");
    EXPECT_EQ(manifest_url_list(dir()),
              (std::vector<std::string>{"https://cached/manifest.json", builtin}));
}

TEST_F(ManifestUrlsTest, CachedAddressesThenTheBuiltInDefault) {
    ScopedEnv env("TOLVEK_MANIFEST", nullptr);
    EXPECT_EQ(manifest_url_list(dir()), std::vector<std::string>{builtin});

    cache({"https://b/m", "https://b/m"});
    EXPECT_EQ(manifest_url_list(dir()),
              (std::vector<std::string>{"https://b/m", "https://b/m", builtin}));

    // The default is appended only if the cached list lacks it, and a cached default keeps its
    // place.
    cache({builtin, "https://c/m"});
    EXPECT_EQ(manifest_url_list(dir()), (std::vector<std::string>{builtin, "https://c/m"}));
}

} // namespace
} // namespace tolvek
