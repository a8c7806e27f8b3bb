// The store under the tests that start the data manager (netfw_config_teststore).
#ifndef DM_TEST_STORE_H
#define DM_TEST_STORE_H

// Brings the store up once ("/sfs" over the host's fake flash) and removes the persistence
// file, so that the next dmInit starts without one (CardStart::store of cardUp.h).
void dmTestStoreClear();

#endif
