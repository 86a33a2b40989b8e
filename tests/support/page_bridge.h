#pragma once

#include "bridge/diagnosis_output.h"
#include "bridge/event_delivery.h"
#include "bridge/page_state.h"
#include "bridge/script_message_dispatch.h"
#include "platform/main_queue.h"
#include "support/worker_pool.h"

#include <cstdio>
#include <utility>

namespace vesmiro::testing {

// The page's half of the bridge as the view and coordinator tests wire it: the page state,
// event delivery with one worker, a diagnosis output that prints and never ends the program,
// and the dispatcher with the services a test gives it.
struct PageBridge {
  explicit PageBridge(platform::MainQueue& mainQueue, bridge::PageServices services = {})
      : events(mainQueue, pageState, pool),
        diagnosis(stdout, false, mainQueue, [] {}),
        dispatch(pageState, events, diagnosis, mainQueue, std::move(services)) {}

  bridge::PageState pageState;
  support::WorkerPool pool{1};
  bridge::EventDelivery events;
  bridge::DiagnosisOutput diagnosis;
  bridge::ScriptMessageDispatch dispatch;
};

}  // namespace vesmiro::testing
