/*
 * Tests the plugin's entry point as a host uses it: init and deinit, the factory lookup, the
 * descriptor and plugin creation. The first tests share the static TestClap entry and its
 * reference count, so each must give back its references for the next one to start from an unbuilt
 * core. The last test uses a product of its own with a broken parameter table.
 */
#include "ondrel/clap/entry.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_product.hpp"

namespace ondrel::clap {
namespace {

using testing::TestClap;

const clap_plugin_factory* factory_of(const clap_plugin_entry& entry) {
  return static_cast<const clap_plugin_factory*>(entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

TEST(Entry, GetFactoryBeforeInitBuildsAWorkingFactory) {
  const clap_plugin_entry& entry = TestClap::entry;
  // Holds only if the tests that ran earlier in this process balanced their references.
  ASSERT_FALSE(TestClap::core().is_built());
  const clap_plugin_factory* factory = factory_of(entry);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->id, "org.example.ondrel.test");
  // get_factory without init took one reference itself, so a single deinit releases everything.
  EXPECT_EQ(TestClap::core().references(), 1);
  entry.deinit();
  EXPECT_FALSE(TestClap::core().is_built());
}

TEST(Entry, ReferenceCountKeepsTheFactoryUntilTheLastDeinit) {
  const clap_plugin_entry& entry = TestClap::entry;
  EXPECT_TRUE(entry.init("/a/path"));
  EXPECT_TRUE(entry.init("/a/path"));
  const clap_plugin_factory* factory = factory_of(entry);
  entry.deinit();
  EXPECT_TRUE(TestClap::core().is_built());
  // Asking again gives the same factory and adds no reference: the one deinit below is enough to
  // tear it down.
  EXPECT_EQ(factory_of(entry), factory);
  entry.deinit();
  EXPECT_FALSE(TestClap::core().is_built());
  entry.deinit();  // one too many: harmless
  // The count stops at 0 and does not go to -1, which would make the next init fall short.
  EXPECT_EQ(TestClap::core().references(), 0);
}

TEST(Entry, FactoryIdsOtherThanThePluginFactoryGiveNull) {
  const clap_plugin_entry& entry = TestClap::entry;
  ASSERT_TRUE(entry.init(""));
  EXPECT_EQ(entry.get_factory(nullptr), nullptr);
  // Begins with the real factory id, so a comparison by prefix would wrongly accept it.
  EXPECT_EQ(entry.get_factory("clap.plugin-factory.x"), nullptr);
  EXPECT_EQ(entry.get_factory("clap.plugin-invalidation-factory"), nullptr);
  // A product that offers no presets to hosts exports no preset-discovery factory.
  EXPECT_EQ(entry.get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID), nullptr);
  EXPECT_EQ(entry.get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), nullptr);
  entry.deinit();
}

TEST(Entry, DescriptorCarriesTheProductIdentity) {
  const clap_plugin_entry& entry = TestClap::entry;
  ASSERT_TRUE(entry.init(""));
  const clap_plugin_factory* factory = factory_of(entry);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);
  EXPECT_STREQ(d->name, "Test");
  EXPECT_STREQ(d->vendor, "Ondrel Tests");
  EXPECT_STREQ(d->version, "1.2.3");
  // Fields the product leaves out are empty strings, not null, so a host can read them without a
  // check.
  for (const char* empty : {d->url, d->manual_url, d->support_url, d->description}) {
    EXPECT_STREQ(empty, "");
  }
  ASSERT_NE(d->features, nullptr);
  EXPECT_STREQ(d->features[0], "audio-effect");
  EXPECT_STREQ(d->features[1], "utility");
  // The feature list ends with a null pointer, as CLAP requires.
  EXPECT_EQ(d->features[2], nullptr);
  // The only valid index is 0, since the plugin count is 1.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  entry.deinit();
}

TEST(Entry, CreatePluginNeedsTheExactId) {
  const clap_plugin_entry& entry = TestClap::entry;
  ASSERT_TRUE(entry.init(""));
  const clap_plugin_factory* factory = factory_of(entry);
  host::Host host;
  // Wrong case, a trailing space, one letter short, and empty: each differs from the real id in
  // one way.
  for (const char* id : {"org.example.ondrel.TEST", "org.example.ondrel.test ", "org.example.ondrel.tes", ""}) {
    EXPECT_EQ(factory->create_plugin(factory, host.clap(), id), nullptr) << '"' << id << '"';
  }
  EXPECT_EQ(factory->create_plugin(factory, host.clap(), nullptr), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, nullptr, "org.example.ondrel.test"), nullptr);

  ::testing::internal::CaptureStderr();
  // Without a factory the message is expected on standard error, which is captured just for this
  // call.
  EXPECT_EQ(factory->create_plugin(nullptr, host.clap(), "org.example.ondrel.test"), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("null factory"), std::string::npos);

  const clap_plugin* plugin = factory->create_plugin(factory, host.clap(), "org.example.ondrel.test");
  ASSERT_NE(plugin, nullptr);
  // The same pointer, not merely equal contents.
  EXPECT_EQ(plugin->desc, factory->get_plugin_descriptor(factory, 0));
  // The plugin goes before deinit releases the factory it came from.
  plugin->destroy(plugin);
  entry.deinit();
}

// Products whose tables a developer got wrong: init fails and says why on standard error.
struct DuplicateIds : testing::TableProduct<2> {
  // Both entries have id 5; the names differ so that the message can be checked for naming both.
  static constexpr std::array<ParamSpec, 2> TABLE = {
      ParamSpec::continuous("Drive", 0, 1, 0).id(5),
      ParamSpec::continuous("Tone", 0, 1, 0).id(5),
  };
  std::span<const ParamSpec> params() const noexcept override { return TABLE; }
};

TEST(Entry, InitFailsOnAnInvalidParameterTable) {
  host::Library library = host::Library::from_entry(Clap<DuplicateIds>::entry, "dup").value();
  host::Host host;
  // Creation succeeds with the bad table: the failure is expected only from init.
  host::Plugin plugin = host::Plugin::create(library, host).value();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(plugin.init());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "org.example.ondrel.test: params \"Drive\" and \"Tone\" share id 5. Param ids must "
            "be unique\n");
  // The host's log gets a short message, while the names and the id go to standard error.
  EXPECT_EQ(host.messages(CLAP_LOG_ERROR),
            std::vector<std::string>{"invalid parameter table (details on stderr)"});
  // Everything after a failed init is refused as host misuse.
  EXPECT_FALSE(plugin.activate(48000));
  EXPECT_EQ(plugin.extension(CLAP_EXT_AUDIO_PORTS), nullptr);
  // One message for each of the two refused calls, activate and extension.
  EXPECT_EQ(host.messages(CLAP_LOG_HOST_MISBEHAVING).size(), 2u);
}

}  // namespace
}  // namespace ondrel::clap
