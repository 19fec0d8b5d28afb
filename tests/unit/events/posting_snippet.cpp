// Compiled, never run, by the event_posting_* checks: case 0 must compile, every other case
// must be refused by the compiler.
#include "common/event_queue.hpp"

using namespace velmora;

void post_one(EventQueue& events) {
#if EVENT_CASE == 0
    // Every shape of payload, as the jobs post them.
    events.post(ev::Log{"Ciclo completado"});
    events.post(ev::Successful{3});
    events.post(ev::SequenceFinished{true});
    events.post(ev::Mask{0, 0x05});
    events.post(ev::BaudChangeSuccess{19200, {3, 7}});
    events.post(ev::TcpManualSuccess{5, "Salud OK", "Estado leido"});
    events.post(ev::ManualFinished{});
    events.post(ev::ScanProgress{1, 48, 0, 2.5});
    events.post(ev::RescueResult{9600, {3}, {8}});
#elif EVENT_CASE == 1
    events.post(ev::Lgo{"misspelled kind"});
#elif EVENT_CASE == 2
    events.post(ev::Successful{"a text where a count goes"});
#elif EVENT_CASE == 3
    events.post(ev::Mask{0, 0x05, 7});  // one field too many
#elif EVENT_CASE == 4
    events.post(ev::SequenceFinished{2});  // a number where the flag goes
#elif EVENT_CASE == 5
    events.post(std::string("log"));  // a kind by its name
#elif EVENT_CASE == 6
    events.post(5);  // a payload without its kind
#endif
}
