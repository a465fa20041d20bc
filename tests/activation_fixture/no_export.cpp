// A library that is not a component: it exports no DllGetActivationFactory.
extern "C" __attribute__((visibility("default"))) int fixtureNothingToSee() { return 0; }
