#include "prismel/preset_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "ondrel/model/preset.hpp"
#include "prismel/params.hpp"
#include "temp_home.hpp"

namespace prismel {
namespace {
namespace fs = std::filesystem;

const fs::path DATA = PRESET_TOOL_DATA;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_preset_tool(views, out, err);
  return {status, out.str(), err.str()};
}

std::string data(const char* name) { return (DATA / name).string(); }

class PresetToolTest : public ::testing::Test {
 protected:
  ondrel::testing::TempHome home;
  fs::path root = home.path() / "Library/Audio/Presets/Corvane Labs/Prismel";
};

// The checked-in preset captured from the defaults must keep loading and keep being written
// byte for byte the same.
TEST(GoldenPreset, DefaultsWriteTheGoldenFile) {
  ondrel::Preset init = ondrel::Preset::capture("Init", PARAMS, default_values());
  init.product = std::string(PRODUCT_NAME);
  init.version = std::string(PRODUCT_VERSION);
  const std::string golden = slurp(DATA / "init.preset");
  EXPECT_EQ(init.to_text(PARAMS), golden);
  const auto back = ondrel::Preset::parse(golden);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, init);
  const auto defaults = default_values();
  EXPECT_EQ(back->values_for(PARAMS), std::vector<float>(defaults.begin(), defaults.end()));
}

TEST_F(PresetToolTest, CheckNamesGoodFilesAndReportsEachError) {
  struct Case {
    const char* file;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"init.preset", 0, "Init", ""},
      {"glass_choir.preset", 0, "Glass Choir #2", ""},
      {"bad_number.preset", 1, "", "line 6: \"twenty-five\" is not a number"},
      {"no_name.preset", 1, "", "no `name = ...` line"},
      {"truncated.preset", 1, "", "line 6: \"\" is not a number"},
      {"old_version.preset", 1, "", "it was made by Prismel 0.2.0; this is 0.3.0, which reads 0.3.x"},
      {"other_product.preset", 1, "", "it is a Lumen preset, not Prismel"},
      {"future_format.preset", 1, "", "line 2: preset format \"2\" is not supported (this build reads format 1)"},
      {"wrong_library.presetbank", 1, "",
       "line 2: preset library version \"2\" is not supported (this build reads version 1)"},
  };
  for (const Case& c : cases) {
    const Outcome r = run({"check", data(c.file)});
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(r.out, c.out.empty() ? "" : data(c.file) + ": " + c.out + "\n") << c.file;
    EXPECT_EQ(r.err, c.err.empty() ? "" : data(c.file) + ": " + c.err + "\n") << c.file;
  }
  const Outcome library = run({"check", data("pack.presetbank"), data("init.preset")});
  EXPECT_EQ(library.status, 1);
  EXPECT_EQ(library.out, data("init.preset") + ": Init\n");
  EXPECT_EQ(library.err, data("pack.presetbank") +
                             ": [Pads/Old]: it was made by Prismel 0.2.0; this is 0.3.0, which reads 0.3.x\n");
  const Outcome missing = run({"check", data("absent.preset")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, data("absent.preset") + ": No such file or directory\n");
}

TEST_F(PresetToolTest, ImportExportListAndShow) {
  const Outcome first = run({"import", data("init.preset"), data("init.preset"), data("pack.presetbank")});
  EXPECT_EQ(first.status, 1);  // one library preset was skipped
  EXPECT_EQ(first.out, data("init.preset") + ": Imported 1 preset\n" + data("init.preset") +
                           ": Imported 1 preset (1 renamed)\n" + data("pack.presetbank") +
                           ": Imported 2 presets (1 renamed, 1 skipped: \u201cOld\u201d: it was made by Prismel "
                           "0.2.0; this is 0.3.0, which reads 0.3.x)\n");
  EXPECT_EQ(slurp(root / "Init 2.preset"), slurp(DATA / "init.preset"));

  const Outcome list = run({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "Init\nInit 2\nInit 3\nDrafts/\nPads/\nPads/Warm\n");
  const Outcome show = run({"show", "Pads/Warm"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("name = Warm\np7 = 150"), std::string::npos);
  EXPECT_EQ(run({"show", "Pads/Cold"}).err, "no preset \"Pads/Cold\"\n");

  const fs::path bank = home.path() / "all.presetbank";
  const Outcome exported = run({"export", bank.string()});
  EXPECT_EQ(exported.out, "Exported 4 presets to " + bank.string() + "\n");
  const Outcome check = run({"check", bank.string()});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, bank.string() + ": 4 presets\n");

  EXPECT_EQ(run({"import", data("bad_number.preset")}).err,
            data("bad_number.preset") + ": line 6: \"twenty-five\" is not a number\n");
}

TEST_F(PresetToolTest, RandomIsReproducibleBySeed) {
  const Outcome a = run({"random", "0sjfx", "--folder", "Dice"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "seed 0SJFX: Dice/Random 0SJFX\n");
  const Outcome b = run({"random", "0SJFX", "--name", "Again"});
  EXPECT_EQ(b.out, "seed 0SJFX: Again\n");
  const auto first = ondrel::Preset::parse(slurp(root / "Dice/Random 0SJFX.preset"));
  const auto second = ondrel::Preset::parse(slurp(root / "Again.preset"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->values, second->values);
  EXPECT_EQ(first->comment, "Random, seed 0SJFX");
  EXPECT_EQ(first->product, "Prismel");

  const Outcome twice = run({"random", "0SJFX", "--name", "Again"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "a preset called \"Again\" already exists\n");
  const Outcome fresh = run({"random"});
  EXPECT_EQ(fresh.status, 0);
  ASSERT_EQ(fresh.out.size(), std::string("seed XXXXX: Random XXXXX\n").size()) << fresh.out;
  EXPECT_EQ(run({"random", "NOPE!"}).status, 2);
  EXPECT_EQ(run({"random", "1", "--name", "../x"}).err,
            "\"../x\" can't be a preset name (no / \\ : or leading dot)\n");
}

TEST_F(PresetToolTest, RemoveMoveAndFolders) {
  ASSERT_EQ(run({"random", "1", "--name", "Lead"}).status, 0);
  ASSERT_EQ(run({"random", "2", "--name", "Bass"}).status, 0);
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Step steps[] = {
      {{"mkdir", "Pads"}, 0, ""},
      {{"mkdir", "pads/x"}, 1, "\"pads/x\" can't be a folder name (no / \\ : or leading dot)\n"},
      {{"mv", "Lead", "Bass"}, 1, "a preset called \"Bass\" already exists\n"},
      {{"mv", "Lead", "Keys/"}, 1, "no folder \"Keys\"\n"},
      {{"mv", "Lead", "Pads/"}, 0, ""},
      {{"mv", "Pads/Lead", "Warm"}, 0, ""},
      {{"mv", "Pads/", "Soft/"}, 0, ""},
      {{"mv", "Bass", "Soft/"}, 0, ""},
      {{"mv", "Soft/Bass", "/"}, 0, ""},
      {{"rm", "Soft/Gone"}, 1, "no preset \"Soft/Gone\"\n"},
      {{"rm", "Bass"}, 0, ""},
      {{"mv", "Soft/", "Plain"}, 2, ""},
  };
  for (const Step& s : steps) {
    const Outcome r = run(s.args);
    EXPECT_EQ(r.status, s.status) << s.args[0] << " " << s.args[1];
    if (s.status != 2) {
      EXPECT_EQ(r.err, s.err) << s.args[0] << " " << s.args[1];
    }
  }
  EXPECT_EQ(run({"list"}).out, "Soft/\nSoft/Warm\n");
  EXPECT_EQ(run({"rm", "Soft/"}).status, 0);
  EXPECT_EQ(run({"list"}).out, "");
}

TEST_F(PresetToolTest, HelpAndUsage) {
  const Outcome overview = run({"--help"});
  EXPECT_EQ(overview.status, 0);
  EXPECT_NE(overview.out.find("usage: prismel-preset COMMAND"), std::string::npos);
  for (const char* command : {"list", "show", "check", "import", "export", "random", "rm", "mv", "mkdir"}) {
    const Outcome help = run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_TRUE(help.out.starts_with(std::string("usage: prismel-preset ") + command)) << command;
  }
  EXPECT_EQ(run({}).status, 2);
  EXPECT_EQ(run({"show"}).status, 2);
  EXPECT_EQ(run({"frobnicate"}).status, 2);
  ::unsetenv("HOME");
  const Outcome homeless = run({"list"});
  EXPECT_EQ(homeless.status, 1);
  EXPECT_EQ(homeless.err, "prismel-preset: HOME is not set, so there is no preset folder\n");
}

}  // namespace
}  // namespace prismel
