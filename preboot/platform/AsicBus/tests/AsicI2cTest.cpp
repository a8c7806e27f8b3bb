// The ASIC's I2C services on the board's bus: the register words of byte and block transfers,
// the parts answering, retries, no acknowledge and a controller that never completes.
#include <string.h>

#include "AsicRig.h"

using namespace pbtest;

namespace {

const UINT32 kCommand = 0x171000, kAddress = 0x171004, kData = 0x17101C;

// The last value written to a register of the log.
bool lastWrite(UINT32 reg, UINT32 *value)
{
    std::vector<UefiSimAsicWrite> w = UefiSimAsicWrites();
    for (auto it = w.rbegin(); it != w.rend(); ++it)
        if (it->Offset == reg) {
            *value = it->Value;
            return true;
        }
    return false;
}

class AsicI2c : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.boot();
        ASSERT_EQ(EFI_SUCCESS, rig.start);
        i2c = rig.i2c();
        block = rig.i2cBlock();
        ASSERT_NE(nullptr, i2c);
        ASSERT_NE(nullptr, block);
        UefiSimAsicClearWrites();
        UefiSimI2cClearTransfers();
    }
    AsicRig rig;
    ASIC_I2C_PROTOCOL *i2c = nullptr;
    ASIC_I2C_BLOCK_PROTOCOL *block = nullptr;
};

TEST_F(AsicI2c, ByteReadWordsAndTheByteRead)
{
    UefiSimMacEepromWrite(0x04F9, {0x42});
    UINT8 b = 0;
    ASSERT_EQ(EFI_SUCCESS, i2c->ReadByte(i2c, 0x50, 0x04F9, ASIC_I2C_MODE_REG16, &b));
    EXPECT_EQ(0x42, b);
    UINT32 v = 0;
    ASSERT_TRUE(lastWrite(kAddress, &v));
    EXPECT_EQ(0x5004F900u, v);
    ASSERT_TRUE(lastWrite(kCommand, &v));
    EXPECT_EQ(3u, v);
    EXPECT_EQ(EFI_DEVICE_ERROR, i2c->ReadByte(i2c, 0x33, 0xF9, ASIC_I2C_MODE_REG8, &b)) << "nobody there";
    ASSERT_TRUE(lastWrite(kAddress, &v));
    EXPECT_EQ(0x33F90000u, v) << "8-bit register mode";
    UINT8 w = 0x99;
    ASSERT_EQ(EFI_SUCCESS, i2c->WriteByte(i2c, 0x50, 0x0110, ASIC_I2C_MODE_REG16, &w));
    ASSERT_TRUE(lastWrite(kAddress, &v));
    EXPECT_EQ(0x50011099u, v);
    ASSERT_EQ(EFI_SUCCESS, i2c->ReadByte(i2c, 0x50, 0x0110, ASIC_I2C_MODE_REG16, &b));
    EXPECT_EQ(0x99, b);
    EXPECT_EQ(EFI_INVALID_PARAMETER, i2c->ReadByte(i2c, 0x50, 0, 2, &b));
    EXPECT_EQ(EFI_INVALID_PARAMETER, i2c->WriteByte(i2c, 0x50, 0, ASIC_I2C_MODE_REG8, nullptr));
}

TEST_F(AsicI2c, ByteTransfersWithoutAnAnswer)
{
    UINT8 b = 0;
    EXPECT_EQ(EFI_TIMEOUT, i2c->WriteByte(i2c, 0x33, 0, ASIC_I2C_MODE_REG8, &b)) << "no acknowledge";
    UefiSimI2cClearTransfers();
    EXPECT_EQ(EFI_DEVICE_ERROR, i2c->ReadByte(i2c, 0x33, 0, ASIC_I2C_MODE_REG8, &b));
    EXPECT_EQ(80u, UefiSimI2cTransfers().size()) << "80 attempts";
    UefiSimI2cHang(1);
    EXPECT_EQ(EFI_SUCCESS, i2c->ReadByte(i2c, 0x50, 0, ASIC_I2C_MODE_REG8, &b)) << "the next attempt answers";
    UefiSimI2cHang(1);
    EXPECT_EQ(EFI_DEVICE_ERROR, i2c->WriteByte(i2c, 0x50, 0, ASIC_I2C_MODE_REG8, &b)) << "never completed";
}

TEST_F(AsicI2c, BlockWords)
{
    UINT8 buf[4] = {0, 0, 0, 0};
    UINT32 v = 0;
    ASSERT_EQ(EFI_SUCCESS, block->Read(block, 0xAC, 2, 0x0123, 3, buf));
    ASSERT_TRUE(lastWrite(kCommand, &v));
    EXPECT_EQ(0x203u, v);
    ASSERT_TRUE(lastWrite(kAddress, &v));
    EXPECT_EQ(0x56012300u, v);
    ASSERT_EQ(EFI_SUCCESS, block->Read(block, 0xAC, 1, 0x23, 1, buf));
    ASSERT_TRUE(lastWrite(kCommand, &v));
    EXPECT_EQ(0x001u, v);
    UINT8 two[2] = {0x00, 0x77};
    ASSERT_EQ(EFI_SUCCESS, block->Write(block, 0xEE, 2, two)) << "the mux takes a register byte";
    ASSERT_TRUE(lastWrite(kAddress, &v));
    EXPECT_EQ(0x77000077u, v) << "the only data byte rides in the address word";
    ASSERT_TRUE(lastWrite(kData, &v));
    EXPECT_EQ(0u, v);
    ASSERT_TRUE(lastWrite(kCommand, &v));
    EXPECT_EQ(0u, v);
    UINT8 six[6] = {0x00, 0x40, 1, 2, 3, 4};
    ASSERT_EQ(EFI_SUCCESS, block->Write(block, 0xAC, 6, six));
    ASSERT_TRUE(lastWrite(kCommand, &v));
    EXPECT_EQ(0x302u, v);
    ASSERT_TRUE(lastWrite(kData, &v));
    EXPECT_EQ(0x04030201u, v);
    ASSERT_TRUE(lastWrite(kAddress, &v));
    EXPECT_EQ(0x56004000u, v);
}

TEST_F(AsicI2c, EepromWriteCycleAndReadBack)
{
    UINT8 piece[6] = {0x01, 0x3E, 0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_EQ(EFI_SUCCESS, block->Write(block, 0xAC, 6, piece));
    UINT8 got[4] = {0, 0, 0, 0};
    EXPECT_EQ(EFI_TIMEOUT, block->Read(block, 0xAC, 2, 0x013E, 4, got)) << "busy with its write cycle";
    gBS->Stall(5000);
    ASSERT_EQ(EFI_SUCCESS, block->Read(block, 0xAC, 2, 0x013E, 4, got));
    EXPECT_EQ((std::vector<UINT8>{0xA1, 0xA2, 0xFF, 0xFF}), std::vector<UINT8>(got, got + 4))
        << "reads run on past the page";
    std::vector<UINT8> e = UefiSimEepromContents();
    EXPECT_EQ(0xA1, e[0x13E]);
    EXPECT_EQ(0xA2, e[0x13F]);
    EXPECT_EQ(0xA3, e[0x100]) << "a page write wraps inside its 64-byte page";
    EXPECT_EQ(0xA4, e[0x101]);
    EXPECT_EQ(EFI_TIMEOUT, block->Read(block, 0xAA, 2, 0, 4, got)) << "nobody at 0xAA";
}

TEST_F(AsicI2c, BlockArgumentsAndAHungController)
{
    UINT8 buf[8] = {0};
    struct Case {
        UINT8 device;
        UINT32 length;
        bool write;
    } bad[] = {{0xAD, 4, false}, {0xAC, 0, false}, {0xAC, 5, false}, {0xAD, 4, true}, {0xAC, 1, true}, {0xAC, 7, true}};
    for (const Case &c : bad)
        EXPECT_EQ(EFI_INVALID_PARAMETER, c.write ? block->Write(block, c.device, c.length, buf)
                                                 : block->Read(block, c.device, 2, 0, c.length, buf))
            << (int)c.device << " " << c.length;
    EXPECT_EQ(EFI_INVALID_PARAMETER, block->Write(block, 0xAC, 4, nullptr));
    EXPECT_EQ(EFI_UNSUPPORTED, block->Reserved1(block));
    UefiSimI2cHang(1);
    UINT64 t0 = UefiSimNow();
    EXPECT_EQ(EFI_DEVICE_ERROR, block->Read(block, 0xAC, 2, 0, 4, buf));
    EXPECT_LT(UefiSimNow() - t0, 10000000ull) << "gave up within a second";
    EXPECT_EQ(EFI_SUCCESS, block->Read(block, 0xAC, 2, 0, 4, buf)) << "the next transfer runs";
}

} // namespace
