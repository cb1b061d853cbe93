// The test host's own building blocks: what a plug-in sees through the event lists, ports and
// streams must be exactly what the test meant to send.
#include "ondrel/host/host.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "ondrel/testing/alloc_counter.hpp"

namespace ondrel::host {
namespace {

TEST(InputEvents, PluginSeesEventsInOrderThroughTheClapList) {
  InputEvents events;
  events.param_value(3, 10, 0.5).gesture_begin(7, 4).param_value(9, 12, -2.0);
  const InputEvents copy = events;  // a copy must point its list at itself
  // Emptying the original shows whether the copy owns its events: a list still tied to the
  // original would report 0 here rather than 3.
  events.clear();

  const clap_input_events* list = copy.clap();
  ASSERT_EQ(list->size(list), 3u);
  const auto* first = reinterpret_cast<const clap_event_param_value*>(list->get(list, 0));
  EXPECT_EQ(first->header.size, sizeof(clap_event_param_value));
  EXPECT_EQ(first->header.type, CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(first->header.time, 3u);
  EXPECT_EQ(first->param_id, 10u);
  EXPECT_EQ(first->value, 0.5);
  EXPECT_EQ(first->note_id, -1);
  EXPECT_EQ(first->key, -1);
  const auto* second = reinterpret_cast<const clap_event_param_gesture*>(list->get(list, 1));
  EXPECT_EQ(second->header.type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(second->param_id, 4u);
  EXPECT_EQ(reinterpret_cast<const clap_event_param_value*>(list->get(list, 2))->value, -2.0);
  EXPECT_EQ(list->get(list, 3), nullptr);
}

TEST(OutputEvents, RefusesBeyondCapacityWithoutAllocating) {
  OutputEvents out(2);
  clap_event_param_value ev{};
  ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  ev.param_id = 5;
  ev.value = 1.25;
  const clap_output_events* list = out.clap();
  {
    // Plug-ins push events from the audio thread, where allocating can stall, so the scope covers
    // all three pushes, the refused one included.
    ondrel::testing::AllocationScope scope;
    EXPECT_TRUE(list->try_push(list, &ev.header));
    EXPECT_TRUE(list->try_push(list, &ev.header));
    EXPECT_FALSE(list->try_push(list, &ev.header));
    EXPECT_EQ(scope.allocations(), 0u);
  }
  ASSERT_EQ(out.size(), 2u);
  // The third push is counted but leaves the two stored events alone.
  EXPECT_EQ(out.refused(), 1u);
  EXPECT_EQ(out.events()[0].param_id, 5u);
  EXPECT_EQ(out.events()[0].value, 1.25);
}

// CLAP streams may move fewer bytes than asked for, and a plug-in has to loop over that; these
// streams force it. At 3 bytes a call, 7 offered bytes yield 3.
TEST(Streams, MoveAtMostTheirChunkPerCallAndFailOnRequest) {
  OutputStream out(3);
  const std::uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
  const clap_ostream* os = out.clap();
  EXPECT_EQ(os->write(os, data, 7), 3);
  EXPECT_EQ(os->write(os, data + 3, 4), 3);
  // Two writes have gone through, so the third fails; the bytes taken before it stay and the
  // seventh is not added.
  out.fail_from(2);
  EXPECT_EQ(os->write(os, data + 6, 1), -1);
  EXPECT_EQ(out.bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  InputStream in(data, 4);
  const clap_istream* is = in.clap();
  std::uint8_t buffer[16] = {};
  EXPECT_EQ(is->read(is, buffer, 16), 4);
  // Seven bytes at up to 4 a call come as 4 and 3, and then 0, which marks the end of the data and
  // is not an error.
  EXPECT_EQ(is->read(is, buffer + 4, 16), 3);
  EXPECT_EQ(is->read(is, buffer + 7, 16), 0);
  EXPECT_EQ(std::memcmp(buffer, data, 7), 0);
  in.fail_from(3);
  EXPECT_EQ(is->read(is, buffer, 16), -1);
}

TEST(AudioPort, ClapViewPointsAtItsOwnFormatOnly) {
  AudioPort f32(2, 8);
  f32.f32(1)[3] = 0.25f;
  const clap_audio_buffer a = f32.clap();
  EXPECT_EQ(a.channel_count, 2u);
  // A plug-in tells the sample format by which pointer is set, so the other one must be null.
  EXPECT_EQ(a.data64, nullptr);
  EXPECT_EQ(a.data32[1][3], 0.25f);

  AudioPort f64(1, 8, AudioPort::Format::F64);
  const clap_audio_buffer b = f64.clap();
  EXPECT_EQ(b.data32, nullptr);
  EXPECT_NE(b.data64, nullptr);

  const clap_audio_buffer none = empty_port(2);
  EXPECT_EQ(none.data32, nullptr);
  EXPECT_EQ(none.data64, nullptr);
  EXPECT_EQ(none.channel_count, 2u);
}

TEST(Host, OffersOnlyTheExtensionsItWasToldTo) {
  HostOptions options;
  options.gui = false;
  Host host(options);
  const clap_host* h = host.clap();
  EXPECT_NE(h->get_extension(h, CLAP_EXT_LOG), nullptr);
  EXPECT_EQ(h->get_extension(h, CLAP_EXT_GUI), nullptr);
  // The id must match in full; starting with the id of an offered extension is not enough.
  EXPECT_EQ(h->get_extension(h, "clap.log.x"), nullptr);
  // Refused queries are recorded too: two lookups failed and one succeeded, which makes three.
  EXPECT_EQ(host.queried_extensions().size(), 3u);

  const auto* log = static_cast<const clap_host_log*>(h->get_extension(h, CLAP_EXT_LOG));
  log->log(h, CLAP_LOG_ERROR, "one");
  log->log(h, CLAP_LOG_HOST_MISBEHAVING, "two");
  EXPECT_EQ(host.messages(CLAP_LOG_ERROR), std::vector<std::string>{"one"});
  const auto* timers = static_cast<const clap_host_timer_support*>(h->get_extension(h, CLAP_EXT_TIMER_SUPPORT));
  clap_id id = CLAP_INVALID_ID;
  ASSERT_TRUE(timers->register_timer(h, 16, &id));
  EXPECT_EQ(host.timers().size(), 1u);
  EXPECT_TRUE(timers->unregister_timer(h, id));
  // The id is gone after the first call, so removing it again must report failure.
  EXPECT_FALSE(timers->unregister_timer(h, id));
  EXPECT_TRUE(host.timers().empty());

  const auto* check = static_cast<const clap_host_thread_check*>(h->get_extension(h, CLAP_EXT_THREAD_CHECK));
  EXPECT_TRUE(check->is_main_thread(h));
  EXPECT_FALSE(check->is_audio_thread(h));
  {
    // While this object lives, the current thread counts as the audio thread, so no second thread
    // is needed to test the check.
    Host::AudioCall audio(host);
    EXPECT_TRUE(check->is_audio_thread(h));
    EXPECT_FALSE(check->is_main_thread(h));
  }
}

}  // namespace
}  // namespace ondrel::host
