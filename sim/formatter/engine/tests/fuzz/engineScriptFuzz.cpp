// Fuzz target: the bytes of a run folder's engine script, then the words of a formatter on each
// side of the model (command bus, download channel, link), on a clock the input steps. The model
// keeps its bounds: a refused script changes nothing it cannot answer from, and nothing crashes.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engineModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The script up to the first zero byte; what follows drives the model.
    size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    uint32_t now = 1000;
    engine::EngineModel model([&now] { return now; });
    std::string error;
    if (!model.load(std::string(reinterpret_cast<const char *>(data), split), &error) && error.empty())
        abort();
    for (size_t i = split + 1; i + 2 < size; i += 3) {
        uint16_t word = uint16_t(data[i + 1] << 8 | data[i + 2]);
        now += data[i] & 0x0F;
        switch (data[i] >> 4) {
        case 0: {
            uint16_t replies[2];
            uint16_t words[2] = {word, engine::oddParityOf(word)};
            model.answerWords(words, 2, replies);
            break;
        }
        case 1: {
            std::vector<uint8_t> reply;
            model.answer(data + i + 1, 2, &reply);
            if (reply.size() > 2)
                abort();
            break;
        }
        case 2: model.downloadWord(word); break;
        case 3: model.loopBack(word); break;
        case 4: model.stateBits(word); break;
        case 5: model.resetComm(); break;
        case 6: {
            std::vector<std::vector<uint8_t>> replies;
            model.linkMessage({word, data[i], 0, {data[i + 1]}}, &replies);
            break;
        }
        default: model.status(word & 0x3FF); break;
        }
        model.duePushes();
    }
    return 0;
}
