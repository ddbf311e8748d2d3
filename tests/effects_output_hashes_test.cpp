// The effects engine's output pinned to the bit: every mode under several colour, macro, build and
// tempo settings at 48 and 44.1 kHz. The hashes were recorded from the engine before its constants
// were moved out of the sample loop; any rearrangement of the arithmetic must reproduce them exactly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/effects/Effects.h"
#include "tests/support/EffectsRun.h"

namespace qrv {
namespace {

using test::Stereo;

// One stretch of a run with fixed control values. Values change at segment borders, so the
// smoothed colour, wet level, macros and builds glide there.
struct Segment {
    // Length in seconds, cut to whole frames by a cast. 0.75 s is 36000 frames at 48 kHz and 33075
    // at 44.1 kHz, and 0.5 s is 24000 and 22050, so the present values lose no fraction.
    double seconds;
    float color, mix;
    std::array<float, 8> macros;
    std::array<bool, 4> builds;
    // Beats per minute. The engine gets it with each block and segmentHashes advances its beat
    // counter by it, so a new tempo changes the speed from that point on without making the beat
    // position jump.
    double tempo;
    int buildBars;
    // The sum wraps at 32, so the run for mode 31 plays 31, then 0 in the fifth segment, then 31
    // again.
    int modeOffset;  // the mode asked for is the run's mode plus this
};

// The order is part of the recording. One engine plays the segments in turn and keeps its state
// across the borders, so editing a segment can change its own hash and those of the segments after
// it. Together they last 4 s, which is 192000 frames at 48 kHz.
constexpr std::array<Segment, 6> kSegments = {{
    {0.75, 0.15f, 1.0f, kMacroDefaults, {false, false, false, false}, 120.0, 4, 0},
    {0.75, 0.6f, 0.7f, {0.8f, 0.6f, 0.5f, 0.2f, 0.4f, 0.7f, 0.6f, 0.8f}, {true, true, true, true}, 128.0, 8, 0},
    {0.75, 0.93f, 1.0f, {0.1f, 0.3f, 1.0f, 0.85f, 0.9f, 0.2f, 1.0f, 0.0f}, {true, false, true, false}, 87.5, 4, 0},
    {0.75, 0.42f, 0.35f, {0.5f, 1.0f, 0.05f, 0.5f, 0.0f, 1.0f, 0.3f, 1.0f}, {false, true, false, true}, 174.0, 8, 0},
    // The glide out of the mode into the next one.
    {0.5, 0.7f, 1.0f, {0.65f, 0.2f, 0.3f, 0.35f, 0.1f, 0.4f, 0.5f, 0.6f}, {true, true, false, false}, 140.0, 8, 1},
    // Back to the mode, with negative zeros for the colour and the macros that rest at 0.
    {0.5, -0.0f, 1.0f, {0.5f, -0.0f, -0.0f, 0.5f, -0.0f, -0.0f, -0.0f, 0.5f}, {false, false, false, false}, 120.0, 4, 0},
}};

// Block sizes cycle through these, so per-block work is checked at odd borders too.
constexpr std::array<int, 6> kBlocks = {512, 1, 129, 256, 77, 384};

// Exactly two rates: the test picks the one to warm up with as index 1 - r, which would run out of
// range with a third entry.
constexpr std::array<double, 2> kRates = {48000.0, 44100.0};

// One row of the table, found by mode and rate together. The rate is a whole number of Hz so that
// the lookup compares integers, not doubles.
struct Recorded {
    int mode;
    int rate;
    // The size follows kSegments. After a segment is added the old rows still compile, but their
    // missing last hash is filled with 0 and the comparison fails until the rows are recorded
    // again.
    std::array<std::uint64_t, kSegments.size()> hashes;
};

// Recorded output hashes, one per segment.
constexpr Recorded kRecorded[] = {
    {0, 48000, {0xC425790AC65259F1ull, 0xC854514721A15184ull, 0x07C40DDC515543D1ull, 0x000E480009689B66ull, 0xE98ABEFCAD421AAEull, 0xC31397CB042F57A4ull}},
    {1, 48000, {0xC523A082A877AE47ull, 0xF501BBA15527A2A7ull, 0xFA518F9893A64EAEull, 0x402F0000AFF0EEACull, 0xF17E93A4F62517D7ull, 0xA3C10D3E87164B78ull}},
    {10, 48000, {0x9BF6E8CC46BACC5Aull, 0x42C2AECD7E761E33ull, 0x8DD20D7B070BCD61ull, 0x90AE4ECC07AD534Cull, 0x65298C52CD3972CFull, 0xE6FE88BDFE8DA21Aull}},
    {11, 48000, {0xBFFFA332F92E7C43ull, 0x8FFD8F97A3C790B6ull, 0x1C043EB8464EF006ull, 0xDE1F9F28DDC47E6Dull, 0x086D0A47840274A5ull, 0x68580067B7627997ull}},
    {12, 48000, {0x0B3403F016001241ull, 0xD36AAFFE66AB28BBull, 0xCBD7240DB4A62BF5ull, 0x57923970CBF6A2D1ull, 0x50CE6C89EB3F3272ull, 0x9E91230F86C96B87ull}},
    {13, 48000, {0x7605DC24246E122Aull, 0x97AA2C5CA6FE55E5ull, 0xFDB4A576E3E29797ull, 0x5FC45EA93E9061BCull, 0x906349DA97D8B1EDull, 0x207A86180D31869Cull}},
    {14, 48000, {0x4C584419DE49048Cull, 0xB549D5A6393B7F25ull, 0xC9C358F1B06C4321ull, 0xC55969D82E73B384ull, 0x35A3EFADD705C5A0ull, 0xC40A07A784CFED6Bull}},
    {15, 48000, {0x713A24D90B15B850ull, 0xD94D1147E59901B1ull, 0xFDBF70A0A794089Bull, 0xDA4067242338F085ull, 0x41123984F263C7BCull, 0x84118CD13278C859ull}},
    {16, 48000, {0x545EEAA828D223C1ull, 0x59B8D8279D14A54Aull, 0x0B580518F3F3381Aull, 0x42F7E3E4040C3D7Eull, 0x971BF9F4D077F612ull, 0x44B403ABDD0CE6FEull}},
    {17, 48000, {0xF1BC340271084964ull, 0xFD5756642CC92915ull, 0x8999E7D7E0B15FC8ull, 0x4E6EE6BB7D126589ull, 0xC29BBB4A5A95590Aull, 0x3FACBF07C412F5F4ull}},
    {18, 48000, {0x522661F6C001AE38ull, 0x741E777A43E44794ull, 0xAEB63FE2CF9819E9ull, 0x198D9E79D85C5612ull, 0xD018A890AC617638ull, 0xCDDD0991054477D1ull}},
    {19, 48000, {0x896BC28047465C21ull, 0x208564CFFA31683Full, 0x45E0BC50E2FA972Dull, 0x6544C2EF5F17030Full, 0xE16AE668E463D59Bull, 0x3B2AEFE32C65E648ull}},
    {2, 48000, {0xE1942C3683678103ull, 0xF60E4E96A3063921ull, 0xC781562843F6A0CBull, 0x9E70465323188CE8ull, 0x64233F69438B08D9ull, 0xFDC1076825278ECCull}},
    {20, 48000, {0xD9324C09C15F6A2Dull, 0x5DAD9E0A6FFA4C97ull, 0xC526330AE1113D62ull, 0x31F653CDD445DC71ull, 0xBDE5E014EB82F1C1ull, 0x9EA9F3414057577Bull}},
    {21, 48000, {0xA90D07FA5E4CCCC1ull, 0xCB57BB6822EC6966ull, 0x22EB7A319B68BC7Bull, 0xB737CD0112D001BEull, 0x41FCE3FC99557A69ull, 0x8CA86F419AFF5988ull}},
    {22, 48000, {0x3F848EE7AF421645ull, 0x6E5BEA8CC46C8DCCull, 0x68A1A3588AD004D4ull, 0xD87BDB1DD40699FEull, 0xFAFF04141D96AF0Full, 0xDFD22D8582F2BD92ull}},
    {23, 48000, {0xE4F0F03D9B92269Full, 0x4F2A21EC7D923225ull, 0xD8E95EEC9CCF8E66ull, 0x413BC04E0C84D973ull, 0x97F7331B7D20EB61ull, 0xACE3CB4D43A89F12ull}},
    {24, 48000, {0x35B5F0536BF6346Full, 0x1D002A8E577AD053ull, 0xD3E45ED6AE6DB910ull, 0x46849FF45D84448Bull, 0xF2D9486BCAD6F559ull, 0x7BA638CACD35EC2Full}},
    {25, 48000, {0xC3EAE9436B7FF7E6ull, 0x99C90EC84320E6F7ull, 0x95E26FCDADD9E7FEull, 0x193C118D36A38FA7ull, 0xB09244A7CAA37504ull, 0xD273332DCC03135Eull}},
    {26, 48000, {0x7366CD38F81B9449ull, 0x5B6ADC29E1536F24ull, 0x270B91E4AFDE4607ull, 0x87368D109BA9E840ull, 0x15BFC061AA40519Full, 0x8A3DFE2EAF2BC5DBull}},
    {27, 48000, {0x449578F45B3C1D93ull, 0xD5BB13EA246F1048ull, 0x6D9F4403157AFCA7ull, 0xCE6D81D975668607ull, 0x703372ACCC896180ull, 0x3AFF2263D207561Dull}},
    {28, 48000, {0x6DDBD88AA82AE24Dull, 0x08C5CA5BDF13EFA2ull, 0x5583AD1263A875D3ull, 0xC2FA46D98BE96E74ull, 0x9BBB92686514CB63ull, 0x890FFA6F7E357BF0ull}},
    {29, 48000, {0xEE63A500FB8B15C8ull, 0x3325DC3D647CC574ull, 0x3EE1B9EA69A4B960ull, 0xC33CC284C19B3014ull, 0x03301D40AB9C8309ull, 0x916B436ED1EDBBF9ull}},
    {3, 48000, {0xEAD82B098BFCAEF5ull, 0x74D11E9BDD60CAC2ull, 0x6285E790E8AB2987ull, 0x4705A9D074192698ull, 0xE7E9EB0B5A2838D3ull, 0x6CB8866EBF33F214ull}},
    {30, 48000, {0x9D947B822C6C772Eull, 0x4E3B996E3467CF6Full, 0x45D2D4B529F8B17Aull, 0xB75C5234FE49F892ull, 0x156535E3D2BDD170ull, 0xE6FEC456B5389E8Cull}},
    {31, 48000, {0x8B86DC6587E9FBEFull, 0x98F98D9446A52576ull, 0x279131917D97470Aull, 0xA09D2D0C9130D98Aull, 0x4FAD605166A0F443ull, 0x788738D7B7AD7C82ull}},
    {4, 48000, {0x3942125428D141D8ull, 0xCEE976AA457156CBull, 0x4C3A01D4DB521AC1ull, 0xD8C71D4E13CAD0B9ull, 0x6F3AFC15E7053899ull, 0x94A23D84C1E9DCC5ull}},
    {5, 48000, {0x12947921C54932B6ull, 0xAC8C022ED8751367ull, 0xD35EAA9DED2A6114ull, 0x9A6863C2EC626196ull, 0x905771A894E9F203ull, 0xA40A2B7A127A4E7Bull}},
    {6, 48000, {0x4EBF94C87273D484ull, 0x43C24593AB395DBCull, 0x9E20110032CDA333ull, 0xB07C1E6DE6117335ull, 0x59C8227E55CB84D4ull, 0x3B9B313C5D7F68A3ull}},
    {7, 48000, {0x987885F3BAB885FEull, 0xC9A986E7287C4371ull, 0x8DF8AE7A025D8F4Cull, 0xC745D92D5064B012ull, 0x68F62A5C1866DC4Bull, 0xE3023396422173BAull}},
    {8, 48000, {0x77504E283CCFC7D9ull, 0x0D740692E1D29C48ull, 0x12845C8E1347C99Dull, 0x6B56CA2EC7BE5326ull, 0x0C0F8E453A08B8C6ull, 0x1C386E249C8F26A7ull}},
    {9, 48000, {0xB4832C8A6019BDE5ull, 0xF17CC9793D6DBF90ull, 0x77F6E89B00554CD4ull, 0x5449DD3C1095230Dull, 0x2F22FF9CDB48C93Full, 0x477D92B0BF5B6ACBull}},
    {0, 44100, {0x0772AB9F05183A0Full, 0x58A4989173B93675ull, 0x1CFF22F0247577A2ull, 0x6896A5D72A35E74Dull, 0x7C60F9D14674E928ull, 0x08FE14EA6B0ACBF6ull}},
    {1, 44100, {0x87194C101340DE71ull, 0x50C6B244DAE5B47Bull, 0x45F5E0094833B945ull, 0x46A3A8F1161AAD16ull, 0xF06587B541A985D4ull, 0x2780A7FF77A3C075ull}},
    {10, 44100, {0x5AE2144DB781430Full, 0xA8A92AE326934D69ull, 0x1C26CDB48A40C5F9ull, 0xC4BB73B306DD5D5Bull, 0x75E493FB4C639DA4ull, 0xA9A3D7B3A57FBE64ull}},
    {11, 44100, {0x57F699C630656F26ull, 0xB855F51BE25A534Dull, 0x8214D576BF032346ull, 0x2864BB0EAF5DB79Aull, 0xC1AE911DF89C4080ull, 0x1E2A0E6019D9D62Eull}},
    {12, 44100, {0x7E3774845070461Eull, 0x048449264D6CEC58ull, 0x5B5766371E0676DDull, 0x77889C7D5D6CEC74ull, 0x09AF369AE2FA8AF7ull, 0x1AF9BF47591EA855ull}},
    {13, 44100, {0x7E506622F68EBFF9ull, 0xC840E26D69F3EE65ull, 0x97045E1A6D3F8109ull, 0x31ADE0F92BC0DDCCull, 0x32BBB2AD4F1E7A76ull, 0x5A1A32B0D231BFB8ull}},
    {14, 44100, {0x67A3E879F072CB30ull, 0xFFBAB96246F825A0ull, 0xEF61E7D32DB296E9ull, 0x8D0BB2FC27B77E48ull, 0x1E7A083887395398ull, 0x7F3AFC4709307237ull}},
    {15, 44100, {0xB560A508E88ADB7Bull, 0x92E0FE47C10AA5CBull, 0xE8A32CEDAC2BB859ull, 0x349D5C72D8C4D0EBull, 0x2E69698442B2A2B0ull, 0x4FEE9A4E41E4494Cull}},
    {16, 44100, {0x6DC6C642D9F8C7C5ull, 0x54EBAFE2FA210C4Eull, 0xFA1C0C8A29C09C03ull, 0x34BE1B9E8DB2CC30ull, 0x2EF059DD91FFCF6Bull, 0x3810AC224095A499ull}},
    {17, 44100, {0xFB4D46D08FB77698ull, 0x18118E1EB05EBBAEull, 0x85650D9DF7595781ull, 0x8A0B3811E8E5C0F7ull, 0xB55746BE082ECEDDull, 0xA6FAAE674E159F33ull}},
    {18, 44100, {0x7D6270A37A0BF817ull, 0xA312512A91ECE6ADull, 0x0ACE36EAF4F1D08Cull, 0x251B28AA52E28ED0ull, 0xE32DAA5080D51B67ull, 0x24FC90360C82A466ull}},
    {19, 44100, {0x8E930077082EF1CAull, 0x8AA99156CFC6B6FCull, 0x2C4A87286063BCC0ull, 0x943A1DF810A7D51Aull, 0x683A11D399998367ull, 0xEC50EBF37B44B3E8ull}},
    {2, 44100, {0xF283951973ABEE29ull, 0xA2A7E77F68EB1320ull, 0x99C8B9451C3984CBull, 0x4B25B6CED9216879ull, 0x5C85825C73C16835ull, 0x9152E07D8DEF7212ull}},
    {20, 44100, {0xD5A186D45A65D087ull, 0x70FBC41053E1C5DAull, 0x2F02D5EDDB1DF302ull, 0x4E5A128D5D546CFCull, 0x6F2EDF4E5BEEBFCFull, 0xD1EC6238BE39BCE7ull}},
    {21, 44100, {0xBDE2BC168EBE7F4Aull, 0xC4856DBDEE5D2FEBull, 0x1FA6522D12721E1Cull, 0x64287125B73BF0E4ull, 0x18D842BDBEFF0DA9ull, 0xA4F30D673C9A3F05ull}},
    {22, 44100, {0xAF72B270DDD96809ull, 0x375EC6B86E49D301ull, 0x73FE029A6BD64AEFull, 0xD1F4B3E31A9008AFull, 0x1B774E696DF16D25ull, 0x6E25E02CA6FCC090ull}},
    {23, 44100, {0xDC7F3800FC21B64Bull, 0xEBC1DFDE6237D96Eull, 0x73FCD73463A3A4E8ull, 0x85972DA146DFA593ull, 0xCC13FB78D89832DDull, 0x54790C35FC89975Full}},
    {24, 44100, {0x3D311B37FD4756CCull, 0x7A6396B31E18D1FBull, 0xA8BAB5EBC796D0D3ull, 0x4C44BE4EAD3DAE68ull, 0x75AEB8B8536293A4ull, 0xE1B414D8BB21C703ull}},
    {25, 44100, {0xE178520247016F81ull, 0x2928E0A19F195B70ull, 0xE71BF744EE1C4DE2ull, 0x309F74452C61B585ull, 0x06955481CDF199AFull, 0xBEB070029CF2FC77ull}},
    {26, 44100, {0xFBE60E85F0EDA410ull, 0x166364A373F21F24ull, 0x2B4EF14A9AB924A8ull, 0x7663CB6381BC6CB1ull, 0x2D333BA1D2FE1622ull, 0xEEE1B28A09C3969Full}},
    {27, 44100, {0x9ADAFBFF2C438EE2ull, 0x90A51699F2CC5989ull, 0x5BCB67983F987586ull, 0x4CF1E0B3C44E128Cull, 0xB5DD40E31089B677ull, 0xA7315125D50EC6B7ull}},
    {28, 44100, {0xBA2214A64DDF71B5ull, 0x83FF12DB9E621BAFull, 0xC8B1CA54CFA2C0B7ull, 0xE982B32AEBD97B6Bull, 0xCA3F7D3A34253933ull, 0x8D0F33B495457CC5ull}},
    {29, 44100, {0xEED1AE61C1F1930Dull, 0x9D2F25AF1C8CDDA6ull, 0x5B4AFDBD44BD3F6Full, 0xA702B46BE87836A9ull, 0x29719927FB9FB023ull, 0xD6612FEFED8B8C45ull}},
    {3, 44100, {0xB46095A945012874ull, 0x5BEB8728E7B078AEull, 0xD32E95C91DB1FDDEull, 0x42F7A46927DE0CF2ull, 0xDFC2083596C26CD1ull, 0x753AE6916625A421ull}},
    {30, 44100, {0x29A5FD3D9CC35B52ull, 0xE5F2ED0104BF08DCull, 0xDD1BD7920346985Aull, 0x41180851A5309060ull, 0x279E3C1A90569270ull, 0x968732F41DB8BD22ull}},
    {31, 44100, {0xBAFA211EB73742ACull, 0x5B70142DF9C2437Full, 0x9EB558F84DFF3E0Cull, 0x1CCD6B838DA5B8A2ull, 0xB75C155350578149ull, 0x3EE6BFDCC2B9394Bull}},
    {4, 44100, {0x09A4FB817DA64366ull, 0xE9A2840EEAB8B4EDull, 0xE0DBB9FD8A6D811Full, 0xE863BEAB0B5BE55Aull, 0xD9D809789D7D08AEull, 0x6F9DBFE0DE068AE8ull}},
    {5, 44100, {0x63B8F7E752C74474ull, 0x774E7300CDBFB3F1ull, 0xC257B179E8196D64ull, 0x2BF5FE0CB2E2A2B4ull, 0x864CDF1D10CBDE6Eull, 0xBB23B83BE69356BAull}},
    {6, 44100, {0x8E68DDA283E8BF73ull, 0x464F1A2A7C4F9E13ull, 0x9932616E299F7ED7ull, 0xDDDFFA19C8832417ull, 0xFC17F009D5868D11ull, 0x78F0D7D09D6CA080ull}},
    {7, 44100, {0x10BEEDF06E37B7E6ull, 0x384231162A2369A3ull, 0xCA53D966A0FDC645ull, 0x94829F6BA9D53833ull, 0x79BE7C69E0F48F62ull, 0x981DE8FC42FB9426ull}},
    {8, 44100, {0x2A6205D21FD75907ull, 0x4D1ED9D93A72EC9Cull, 0xE7C93AB015B4E27Aull, 0xDAC6A7F3BEA4ECE0ull, 0x7092AC470E179902ull, 0x87E2B61A13E500A5ull}},
    {9, 44100, {0x4DFC04FB50DF0779ull, 0xB6869BB1B72D00D8ull, 0xCC0475F0C55CD51Dull, 0xC9134A4C555099E7ull, 0xB403965EE3A7E793ull, 0x3A2A79D4B70F408Aull}},
};

// Noise and a tone on each side, with one non-finite and one over-range sample every 0.25 s.
Stereo referenceInput(std::size_t frames, double rate) {
    // The noise has to come out the same on each run, since the recorded hashes depend on every
    // input sample. Changing the level or the last argument means recording the table again.
    Stereo s = test::noise(frames, 0.25f, 11);
    // 12000 frames at 48 kHz and 11025 at 44.1 kHz.
    const auto quarter = static_cast<std::size_t>(rate / 4);
    for (std::size_t i = 0; i < frames; ++i) {
        // Time is worked out afresh from the frame index, so no rounding error builds up over the
        // run.
        const double t = static_cast<double>(i) / rate;
        // The two sides get tones of different pitch and level, so an engine that swapped or
        // merged the channels would not reproduce the hashes.
        s.left[i] += static_cast<float>(0.45 * std::sin(2.0 * 3.141592653589793 * 220.0 * t));
        s.right[i] += static_cast<float>(0.4 * std::sin(2.0 * 3.141592653589793 * 331.0 * t));
        // Assigned after the tone was added, so it replaces the sample. At 48 kHz it falls on
        // frames 100, 12100, 24100 and so on. A NaN that stayed in a feedback path would spoil the
        // output long after its own frame.
        if (i % quarter == 100) s.left[i] = std::numeric_limits<float>::quiet_NaN();
        // On the other channel and 100 frames after the NaN, so the engine meets the two cases
        // separately.
        if (i % quarter == 200) s.right[i] = 6.0f;
    }
    return s;
}

// Folds the four bytes of one float into a running 64-bit FNV-1a hash. It works on the bit
// pattern, not the value: 0.0f and -0.0f compare equal but hash differently, and a change in the
// last bit of a sample is enough to show.
std::uint64_t fnv1a(std::uint64_t hash, float v) {
    std::uint32_t bits = 0;
    // Copying the bytes reads the pattern without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&bits, &v, sizeof bits);
    for (int byte = 0; byte < 4; ++byte) {
        // Shifting takes the lowest byte first whatever the machine's byte order. 1.0f is
        // 0x3F800000 and goes in as 00, 00, 80, 3F.
        hash ^= (bits >> (8 * byte)) & 0xFFu;
        // The product is meant to overflow: unsigned arithmetic wraps modulo 2^64. FNV-1a needs
        // the xor before the multiplication; the other order gives different hashes.
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Runs the segments back to back through one engine and hashes each segment's output.
std::array<std::uint64_t, kSegments.size()> segmentHashes(Effects& effects, int mode, double rate, std::size_t maxFrames) {
    std::size_t total = 0;
    // Each segment is cut to whole frames before adding, just as the loop below does it, so the
    // last segment ends exactly at the end of the buffer.
    for (const Segment& s : kSegments) total += static_cast<std::size_t>(s.seconds * rate);
    // Built at full length even when maxFrames stops the run early. The engine works in place, so
    // this buffer starts as the input and is overwritten block by block with the output.
    Stereo audio = referenceInput(total, rate);
    // Segments that maxFrames keeps from starting leave their hash at 0.
    std::array<std::uint64_t, kSegments.size()> hashes{};
    // Neither counter is reset between segments: the audio position runs on, and so does the cycle
    // of block sizes.
    std::size_t at = 0, blockIndex = 0;
    // Starts between two beats, and is carried through the whole run.
    double beat = 3.7;
    for (std::size_t k = 0; k < kSegments.size() && at < maxFrames; ++k) {
        const Segment& s = kSegments[k];
        // The cap can fall inside a segment, which is then hashed only up to there. With the
        // largest size_t as maxFrames the segment's own end is always the smaller one.
        const std::size_t end = std::min(at + static_cast<std::size_t>(s.seconds * rate), maxFrames);
        // The FNV offset basis. Each segment starts a fresh hash, so a mismatch names the segment
        // where the output differs.
        std::uint64_t hash = 0xCBF29CE484222325ull;
        while (at < end) {
            // The last block of a segment is shortened to stop at its border, because the controls
            // change there. At 48 kHz the first 36000 frames take 26 full cycles of 1359, then
            // 512, 1 and 129, and the next 256 is cut to 24; the second segment goes on with 77.
            // No block is longer than the 512 given to prepare.
            const auto n = std::min(static_cast<std::size_t>(kBlocks[blockIndex++ % kBlocks.size()]), end - at);
            // The beat passed is the position of the block's first frame, so it must be advanced
            // only after this call.
            effects.process(audio.left.data() + at, audio.right.data() + at, static_cast<int>(n), s.tempo, beat,
                            (mode + s.modeOffset) % 32, s.mix, s.color, s.macros, s.builds, s.buildBars);
            // Hashes the block just written, left before right in each frame. The order does not
            // depend on where the blocks end.
            for (std::size_t i = at; i < at + n; ++i) hash = fnv1a(fnv1a(hash, audio.left[i]), audio.right[i]);
            // 512 frames at 120 BPM and 48 kHz add 512 x 120 / (60 x 48000) = 0.02133 beats. The
            // sum is rounded once per block, so other block sizes give slightly different beats,
            // and the hashes may change even if the engine itself does not care about block
            // borders.
            beat += static_cast<double>(n) * s.tempo / (60.0 * rate);
            at += n;
        }
        hashes[k] = hash;
    }
    return hashes;
}

// Formats the hashes as a row of kRecorded in source form, so that a failure message can be pasted
// into the table after an intended change of sound.
std::string tableLine(int mode, int rate, const std::array<std::uint64_t, kSegments.size()>& hashes) {
    std::string line = "    {" + std::to_string(mode) + ", " + std::to_string(rate) + ", {";
    for (std::size_t k = 0; k < hashes.size(); ++k) {
        char text[32];
        // At most 23 characters with the separator, plus the terminator, so the 32 bytes are
        // enough. The cast makes the argument fit %llX where uint64_t is a plain unsigned long.
        std::snprintf(text, sizeof text, "%s0x%016llXull", k ? ", " : "", static_cast<unsigned long long>(hashes[k]));
        line += text;
    }
    return line + "}},";
}

// Searches the rows one by one, so their order does not matter; of two rows with the same key the
// first wins. Gives null when there is none, which the caller must check. The pointer leads into
// the constant table and stays valid.
const Recorded* recorded(int mode, int rate) {
    for (const Recorded& r : kRecorded)
        if (r.mode == mode && r.rate == rate) return &r;
    return nullptr;
}

// The parameter is the mode number, so each mode is a test of its own and can be run or fail
// alone.
class EffectsOutput : public testing::TestWithParam<int> {};

TEST_P(EffectsOutput, MatchesTheRecordedHashes) {
#ifdef _WIN32
    // The hashes pin glibc's sin, exp and pow to the last bit; the Windows C runtime's differ
    // there. The Windows stage compares a whole demo render with the Linux one instead.
    GTEST_SKIP() << "output hashes are recorded with glibc's maths functions";
#endif
    const int mode = GetParam();
    for (std::size_t r = 0; r < kRates.size(); ++r) {
        const double rate = kRates[r];
        // A new engine for each rate, so the second pass inherits nothing from the first.
        Effects effects;
        // A short run at the other rate first: nothing computed for it may survive the next prepare.
        effects.prepare(kRates[1 - r], 512);
        // 4410 or 4800 frames, which ends inside the first segment. The hashes are dropped: the
        // run is there only to fill the engine's state at the wrong rate.
        segmentHashes(effects, mode, kRates[1 - r], static_cast<std::size_t>(0.1 * kRates[1 - r]));
        // The same object is prepared again on purpose. Whatever audible state this call failed to
        // reset would show up in the hashes below.
        effects.prepare(rate, 512);
        const auto hashes = segmentHashes(effects, mode, rate, std::numeric_limits<std::size_t>::max());

        const int rateHz = static_cast<int>(rate);
        const Recorded* expected = recorded(mode, rateHz);
        // A missing row fails without ending the test: the loop goes on to the other rate, so one
        // run prints both rows for a new mode. The continue also keeps the null pointer from being
        // read below.
        if (expected == nullptr) {
            ADD_FAILURE() << "no recording for\n" << tableLine(mode, rateHz, hashes);
            continue;
        }
        // Expectations rather than assertions, so all differing segments are listed. Look at the
        // lowest one first: later segments may differ only because the engine's state had already
        // changed.
        for (std::size_t k = 0; k < hashes.size(); ++k)
            EXPECT_EQ(hashes[k], expected->hashes[k])
                << "mode " << mode << " at " << rateHz << " Hz, segment " << k << "; now\n" << tableLine(mode, rateHz, hashes);
    }
}

// The upper end is left out: modes 0 to 31, the same 32 that the wrap in segmentHashes uses. With
// two rates that asks for 64 rows in the table.
INSTANTIATE_TEST_SUITE_P(EveryMode, EffectsOutput, testing::Range(0, 32));

}  // namespace
}  // namespace qrv
