// Pins scripted by a test through kavron_sim_setup(): a starting level and
// a change on the timeline, seen by the application as on the module.
#include "api.h"
#include "kavron_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned> g_edges;
int g_start_level;

void on_fall() { g_edges.push_back(kAPI_GetTicks()); }

void app(void *table) {
    get_kAPI(table);
    g_start_level = kAPI_GpioGetValue(3);
    kAPI_GpioConfigInterrupt(3, KV_GPIO_FALL_EDGE, on_fall);
    kAPI_TaskSleep(400);  // 2 s
}

}  // namespace

extern "C" void kavron_sim_setup(void) {
    kavron_sim_gpio_set(3, 1);       // the button's line idles high
    kavron_sim_gpio_at(1500, 3, 0);  // pressed at 1.5 s
    kavron_sim_gpio_at(1700, 3, 1);  // released
}

TEST(SimSetupHook, PinScriptedFromTheSetupHook) {
    char name[] = "app";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(kavron_sim_run(1, argv, app), 0);
    EXPECT_EQ(g_start_level, KV_GPIORC_HIGH);
    EXPECT_EQ(g_edges, (std::vector<unsigned>{300}));
    EXPECT_EQ(kavron_sim_gpio_at(0, 34, 1), -1);
    EXPECT_EQ(kavron_sim_gpio_set(99, 1), -1);
}
