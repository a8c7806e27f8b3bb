// The board's function set, chosen once, and the calls that run it.
#include "imageSetup.h"
#include "imageSetupInternal.h"
#include "threadSupport.h"

#include <cstdio>
#include <string>

namespace {

using BoardFn = int (*)(int, scanAttr*, imageSetupVars*, pipeSetup*);

struct BoardSet {
  int id;
  const char* (*filename)();
  // tiers is indexed by tier number; index 5 is tier S. The tables below are filled by position,
  // so their order must match these members.
  BoardFn all, tiers[6], productConfig, imageAnalysis, scanner;
};

const BoardSet kBrume = {kBoardBrume,
                         imageSetup_tableFilename_brume,
                         imageSetup_All_brume,
                         {imageSetup_Tier0_brume, imageSetup_Tier1_brume, imageSetup_Tier2_brume,
                          imageSetup_Tier3_brume, imageSetup_Tier4_brume, imageSetup_TierS_brume},
                         imageSetup_ProductConfig_brume,
                         imageSetup_ImageAnalysis_brume,
                         imageSetup_Scanner_brume};
const BoardSet kOssel = {kBoardOssel,
                         imageSetup_tableFilename_ossel,
                         imageSetup_All_ossel,
                         {imageSetup_Tier0_ossel, imageSetup_Tier1_ossel, imageSetup_Tier2_ossel,
                          imageSetup_Tier3_ossel, imageSetup_Tier4_ossel, imageSetup_TierS_ossel},
                         imageSetup_ProductConfig_ossel,
                         imageSetup_ImageAnalysis_ossel,
                         imageSetup_Scanner_ossel};

// Null until a board is chosen. It is kept apart from loaded: a board without tables refuses the
// set-up, while no board at all is a caller's error.
const BoardSet* board = nullptr;
bool loaded = false;

const BoardSet* boardOf(int id) {
  if (id == kBoardBrume) return &kBrume;
  if (id == kBoardOssel) return &kOssel;
  printf("IS:   board id %d has no image tables\n", id);
  // No return follows, so this relies on die() not coming back.
  die(__FILE__, __LINE__);
}

// Wrong arguments or a call before a board is chosen end the program; missing tables are left to
// the callers, which return a refusal.
void check(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {
  if (fd == -1 || a == nullptr || v == nullptr || o == nullptr || board == nullptr) die(__FILE__, __LINE__);
}

int refusedWithoutTables() {
  printf("IS:   %s: no image tables, set-up refused\n", imageSetupTableName());
  return kImageSetupRefused;
}

}  // namespace

int imageSetupInit() {
  // The first outcome stands: a failed load is reported again and not retried until
  // imageSetupReset().
  if (board != nullptr) return loaded ? 1 : 0;
  board = boardOf(cpbsBoardId());
  loaded = tablesLoadFile(board->filename()) != 0;
  return loaded ? 1 : 0;
}

int imageSetupLoadFile(int boardId, const char* path) {
  // Replaces any earlier choice, unlike imageSetupInit(). The board is set before the load, so
  // after a failure the set-up calls refuse instead of dying.
  board = boardOf(boardId);
  loaded = tablesLoadFile(path) != 0;
  return loaded ? 1 : 0;
}

int imageSetupLoadBlob(int boardId, const uint8_t* blob, uint32_t bytes, const char* name) {
  board = boardOf(boardId);
  loaded = tablesLoadBlob(blob, bytes, name) != 0;
  return loaded ? 1 : 0;
}

// Clears the choice as well as the tables, so the next imageSetupInit() asks for the board id
// again.
void imageSetupReset() {
  board = nullptr;
  loaded = false;
  imageSetupForgetTables();
}

int imageSetupAll(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {
  check(fd, a, v, o);
  return loaded ? board->all(fd, a, v, o) : refusedWithoutTables();
}

int imageSetupScanner(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {
  check(fd, a, v, o);
  return loaded ? board->scanner(fd, a, v, o) : refusedWithoutTables();
}

int imageSetupTier(int tier, int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {
  check(fd, a, v, o);
  // Guards the array index; 5 is tier S.
  if (tier < 0 || tier > 5) die(__FILE__, __LINE__);
  return loaded ? board->tiers[tier](fd, a, v, o) : refusedWithoutTables();
}

int imageSetupImageAnalysis(int fd, scanAttr* a, imageSetupVars* v, pipeSetup* o) {
  check(fd, a, v, o);
  return loaded ? board->imageAnalysis(fd, a, v, o) : refusedWithoutTables();
}

int imageSetupProductConfig(pipeSetup* o) {
  if (o == nullptr || board == nullptr) die(__FILE__, __LINE__);
  // There is no descriptor, attributes or variables here: the board function gets 0 and nulls and
  // may use only the pipe set-up.
  return loaded ? board->productConfig(0, nullptr, nullptr, o) : refusedWithoutTables();
}

void imageSetupScannerInit() {}

// There is no text for the variables, so a caller has to expect null.
const char* imageSetupVarsStr(const imageSetupVars*) { return nullptr; }
