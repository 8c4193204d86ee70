/*
 * Checks the two launcher config writers, write_prism_cfg and write_instance_cfg, by comparing the
 * text of the files they leave behind. Each test builds a small home inside the test's own folder,
 * puts in the files its case needs, calls a writer and reads the result back. Java enters through
 * java_path_for_cfg, and memory and window size enter through settings.json, so both have to be in
 * place before the writer runs. Most comparisons cover the whole file, so the order of the keys is
 * tested as well as their values.
 */
#include "install/prism_config.h"

#include <gtest/gtest.h>

#include "home/home.h"
#include "home/settings.h"
#include "support/temp_dir.h"

namespace tolvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Nothing is created up front: the helpers only name paths inside home(), and a file exists only
// once a test writes it. That lets a test leave out java, settings.json or instance.cfg to check
// the case without it.
class PrismConfigTest : public test::TempDirTest {
protected:
    fs::path home() const { return dir() / "home"; }
    fs::path prism_cfg() const { return home() / "data" / "prismlauncher.cfg"; }
    fs::path instance_cfg() const { return instance_dir(home()) / "instance.cfg"; }
    std::string java() const { return (home() / "java" / "bin" / "java").string(); }
    void install_java() const { write_text(home() / "java" / "bin" / "java", "x"); }
    // The helper has to return void because ASSERT_TRUE returns from it on failure; that ends the
    // helper, not the calling test. The 6144 set here is the number expected later as MaxMemAlloc.
    void save_window(const std::string& window) const {
        Settings settings = default_settings();
        settings.memory_mb = 6144;
        settings.window = window;
        ASSERT_TRUE(save_settings_file(home() / "settings.json", settings));
    }
};

TEST_F(PrismConfigTest, JavaPathIsTheFoundLauncherOrEmpty) {
    EXPECT_EQ(java_path_for_cfg(home()), "");
    // This layout has one more folder, java/jdk/bin/java, than the java/bin/java of install_java,
    // and both must be found.
    write_text(home() / "java" / "jdk" / "bin" / "java", "x");
    EXPECT_EQ(java_path_for_cfg(home()), (home() / "java" / "jdk" / "bin" / "java").string());

    // Here a backslash is a letter of a name, not a separator.
    const fs::path odd = dir() / "a\\b";
    write_text(odd / "java" / "bin" / "java", "x");
    // The expected text is joined by hand, so a lookup that turned the backslash into a slash
    // would not match.
    EXPECT_EQ(java_path_for_cfg(odd), dir().string() + "/a\\b/java/bin/java");
}

TEST_F(PrismConfigTest, ANewPrismCfgGetsAllFourteenKeysInOrder) {
    install_java();
    ASSERT_TRUE(write_prism_cfg(home()));
    EXPECT_EQ(read_text(prism_cfg()), "[General]\n"
                                      "ConfigVersion=1.3\n"
                                      "IgnoreJavaWizard=true\n"
                                      "UserAskedAboutAutomaticJavaDownload=true\n"
                                      "AutomaticJavaDownload=false\n"
                                      "AutomaticJavaSwitch=false\n"
                                      "JavaPath=" +
                                          java() +
                                          "\n"
                                          "InstanceDir=instances\n"
                                          "Language=ru\n"
                                          "ApplicationTheme=dark\n"
                                          "IconTheme=pe_colored\n"
                                          "PastebinType=3\n"
                                          "ShowConsole=false\n"
                                          "ShowConsoleOnError=true\n"
                                          "SelectedInstance=gtnh\n");
}

TEST_F(PrismConfigTest, AnExistingPrismCfgKeepsThePlayersFirstTimeChoices) {
    // An empty file already counts as existing. It gets the seven keys that are always enforced,
    // while Language to SelectedInstance, seven more in a new file, stay out. With no java
    // installed, JavaPath is still written, with an empty value.
    write_text(prism_cfg(), "");
    ASSERT_TRUE(write_prism_cfg(home()));
    EXPECT_EQ(read_text(prism_cfg()), "[General]\n"
                                      "ConfigVersion=1.3\n"
                                      "IgnoreJavaWizard=true\n"
                                      "UserAskedAboutAutomaticJavaDownload=true\n"
                                      "AutomaticJavaDownload=false\n"
                                      "AutomaticJavaSwitch=false\n"
                                      "JavaPath=\n"
                                      "InstanceDir=instances\n");

    // A key already present is changed where it stands, so AutomaticJavaSwitch goes from true to
    // false on its own line. Language=en survives, and missing keys follow after the existing
    // ones.
    write_text(prism_cfg(), "[General]\nLanguage=en\nAutomaticJavaSwitch=true\n");
    ASSERT_TRUE(write_prism_cfg(home()));
    const auto text = read_text(prism_cfg());
    EXPECT_TRUE(
        text.starts_with("[General]\nLanguage=en\nAutomaticJavaSwitch=false\nConfigVersion=1.3\n"))
        << text;
}

TEST_F(PrismConfigTest, AMissingInstanceCfgIsNotCreated) {
    // A missing instance is a success, not an error, and not even its folder may appear.
    ASSERT_TRUE(write_instance_cfg(home()));
    EXPECT_FALSE(fs::exists(instance_cfg()));
    EXPECT_FALSE(fs::exists(instance_dir(home())));
}

TEST_F(PrismConfigTest, InstanceCfgGetsJavaMemoryAndAWindowSize) {
    install_java();
    save_window("1600x900");
    write_text(instance_cfg(), "[General]\nInstanceType=OneSix\n");
    ASSERT_TRUE(write_instance_cfg(home()));
    EXPECT_EQ(read_text(instance_cfg()), "[General]\n"
                                         "InstanceType=OneSix\n"
                                         "name=TOLVEK GTNH\n"
                                         "OverrideJavaLocation=true\n"
                                         "JavaPath=" +
                                             java() +
                                             "\n"
                                             "AutomaticJava=false\n"
                                             "OverrideMemory=true\n"
                                             "MaxMemAlloc=6144\n"
                                             "MinMemAlloc=1024\n"
                                             "OverrideWindow=true\n"
                                             "MinecraftWinWidth=1600\n"
                                             "MinecraftWinHeight=900\n");
}

TEST_F(PrismConfigTest, WithoutAWindowSizeTheWindowKeysStayAsTheyWere) {
    // "12x7" has the shape of a size but is treated like no size at all. The file starts with a
    // width and no height, so a writer that touched any window key would change the expected text.
    for (const std::string window : {"", "full", "12x7"}) {
        SCOPED_TRACE(window);
        save_window(window);
        write_text(instance_cfg(), "[General]\nOverrideWindow=true\nMinecraftWinWidth=1280\n");
        ASSERT_TRUE(write_instance_cfg(home()));
        EXPECT_EQ(read_text(instance_cfg()), "[General]\n"
                                             "OverrideWindow=true\n"
                                             "MinecraftWinWidth=1280\n"
                                             "name=TOLVEK GTNH\n"
                                             "OverrideJavaLocation=true\n"
                                             "JavaPath=\n"
                                             "AutomaticJava=false\n"
                                             "OverrideMemory=true\n"
                                             "MaxMemAlloc=6144\n"
                                             "MinMemAlloc=1024\n");
    }
}

TEST_F(PrismConfigTest, AJavaPathWithACommaIsQuoted) {
    const fs::path odd = dir() / "a,b";
    write_text(odd / "java" / "bin" / "java", "x");
    // No settings.json is saved in this home, so the writer must also succeed without one.
    write_text(instance_dir(odd) / "instance.cfg", "");
    ASSERT_TRUE(write_instance_cfg(odd));
    // The closing quote and the line feed are part of the search, so the quotes must enclose the
    // whole path and end the line.
    const std::string expected = "JavaPath=\"" + (odd / "java" / "bin" / "java").string() + "\"\n";
    EXPECT_NE(read_text(instance_dir(odd) / "instance.cfg").find(expected), std::string::npos);
}

} // namespace
} // namespace tolvek
