// float_math_constants.h: the polynomial coefficients, tables and split constants of
// float_math.cpp. Made by tools/float-math/make_constants.py (see its README); do not
// edit: change the script and run it again.
#pragma once

#include <cstdint>

namespace fmath::constants {

// Logarithm: x = 2^e m, m in [0.75, 1.5), c = 1 + k/64 (k = -16..32) the nearest,
// u = (m - c) / c = ((m - 1) 64 - k) / (64 + k), log x = e ln 2 + log c + log(1 + u).
inline constexpr double ln2 = 0x1.62e42fefa39efp-1;  // ln 2
inline constexpr double ln2High =
    0x1.62e42fefa3800p-1;  // ln 2 to 42 bits: e * ln2High is exact for |e| < 2^11
inline constexpr double ln2Low = 0x1.ef35793c76730p-45;  // ln 2 - ln2High
inline constexpr double logInverse[] = {
    0x1.5555555555555p-6, 0x1.4e5e0a72f0539p-6, 0x1.47ae147ae147bp-6, 0x1.4141414141414p-6,
    0x1.3b13b13b13b14p-6, 0x1.3521cfb2b78c1p-6, 0x1.2f684bda12f68p-6, 0x1.29e4129e4129ep-6,
    0x1.2492492492492p-6, 0x1.1f7047dc11f70p-6, 0x1.1a7b9611a7b96p-6, 0x1.15b1e5f75270dp-6,
    0x1.1111111111111p-6, 0x1.0c9714fbcda3bp-6, 0x1.0842108421084p-6, 0x1.0410410410410p-6,
    0x1.0000000000000p-6, 0x1.f81f81f81f820p-7, 0x1.f07c1f07c1f08p-7, 0x1.e9131abf0b767p-7,
    0x1.e1e1e1e1e1e1ep-7, 0x1.dae6076b981dbp-7, 0x1.d41d41d41d41dp-7, 0x1.cd85689039b0bp-7,
    0x1.c71c71c71c71cp-7, 0x1.c0e070381c0e0p-7, 0x1.bacf914c1bad0p-7, 0x1.b4e81b4e81b4fp-7,
    0x1.af286bca1af28p-7, 0x1.a98ef606a63bep-7, 0x1.a41a41a41a41ap-7, 0x1.9ec8e951033d9p-7,
    0x1.999999999999ap-7, 0x1.948b0fcd6e9e0p-7, 0x1.8f9c18f9c18fap-7, 0x1.8acb90f6bf3aap-7,
    0x1.8618618618618p-7, 0x1.8181818181818p-7, 0x1.7d05f417d05f4p-7, 0x1.78a4c8178a4c8p-7,
    0x1.745d1745d1746p-7, 0x1.702e05c0b8170p-7, 0x1.6c16c16c16c17p-7, 0x1.6816816816817p-7,
    0x1.642c8590b2164p-7, 0x1.6058160581606p-7, 0x1.5c9882b931057p-7, 0x1.58ed2308158edp-7,
    0x1.5555555555555p-7,
};
inline constexpr double logCentreHigh[] = {
    -0x1.269621134db92p-2,
    -0x1.1178e8227e47cp-2,
    -0x1.f991c6cb3b379p-3,
    -0x1.d1037f2655e7bp-3,
    -0x1.a93ed3c8ad9e3p-3,
    -0x1.823c16551a3c2p-3,
    -0x1.5bf406b543db2p-3,
    -0x1.365fcb0159016p-3,
    -0x1.1178e8227e47cp-3,
    -0x1.da727638446a2p-4,
    -0x1.9335e5d594989p-4,
    -0x1.4d3115d207eacp-4,
    -0x1.08598b59e3a07p-4,
    -0x1.894aa149fb343p-5,
    -0x1.0415d89e74444p-5,
    -0x1.0205658935847p-6,
    0x0.0p+0,
    0x1.fc0a8b0fc03e4p-7,
    0x1.f829b0e783300p-6,
    0x1.77458f632dcfcp-5,
    0x1.f0a30c01162a6p-5,
    0x1.341d7961bd1d1p-4,
    0x1.6f0d28ae56b4cp-4,
    0x1.a926d3a4ad563p-4,
    0x1.e27076e2af2e6p-4,
    0x1.0d77e7cd08e59p-3,
    0x1.29552f81ff523p-3,
    0x1.44d2b6ccb7d1ep-3,
    0x1.5ff3070a793d4p-3,
    0x1.7ab890210d909p-3,
    0x1.9525a9cf456b4p-3,
    0x1.af3c94e80bff3p-3,
    0x1.c8ff7c79a9a22p-3,
    0x1.e27076e2af2e6p-3,
    0x1.fb9186d5e3e2bp-3,
    0x1.0a324e27390e3p-2,
    0x1.1675cababa60ep-2,
    0x1.22941fbcf7966p-2,
    0x1.2e8e2bae11d31p-2,
    0x1.3a64c556945eap-2,
    0x1.4618bc21c5ec2p-2,
    0x1.51aad872df82dp-2,
    0x1.5d1bdbf5809cap-2,
    0x1.686c81e9b14afp-2,
    0x1.739d7f6bbd007p-2,
    0x1.7eaf83b82afc3p-2,
    0x1.89a3386c1425bp-2,
    0x1.947941c2116fbp-2,
    0x1.9f323ecbf984cp-2,
};
inline constexpr double logCentreLow[] = {
    -0x1.e0efadd9db02bp-56,
    0x1.0e63a5f01c691p-57,
    -0x1.f665066f980a2p-57,
    -0x1.60629242471a2p-57,
    -0x1.bcafa9de97203p-57,
    0x1.1232ce70be781p-57,
    0x1.1f5b44c0df7e7p-61,
    -0x1.7d411a5b944adp-58,
    0x1.0e63a5f01c691p-58,
    -0x1.401fa71733019p-58,
    0x1.478a85704ccb7p-58,
    -0x1.769f42c7842ccp-58,
    0x1.dd7009902bf32p-58,
    -0x1.a8be97660a23dp-60,
    -0x1.c05cf1d753622p-59,
    -0x1.27c8e8416e71fp-60,
    0x0.0p+0,
    -0x1.83092c59642a1p-62,
    0x1.33e3f04f1ef23p-60,
    0x1.18d3ca87b9296p-59,
    0x1.85f325c5bbacdp-59,
    -0x1.b599f227becbbp-58,
    -0x1.906d99184b992p-58,
    0x1.942f48aa70ea9p-58,
    -0x1.61578001e0162p-60,
    0x1.9a5dc5e9030acp-57,
    0x1.301771c407dbfp-57,
    0x1.9f4f6543e1f88p-57,
    -0x1.bc60efafc6f6ep-58,
    0x1.be36b2d6a0608p-59,
    0x1.d904c1d4e2e26p-57,
    -0x1.398cff3641985p-58,
    -0x1.4f689f8434012p-57,
    -0x1.61578001e0162p-59,
    -0x1.caaae64f21acbp-57,
    0x1.7dcfde8061c03p-56,
    0x1.ce63eab883717p-61,
    -0x1.76f5eb09628afp-56,
    -0x1.8f4cdb95ebdf9p-56,
    -0x1.c68651945f97cp-57,
    0x1.f42decdeccf1dp-56,
    0x1.3927ac19f55e3p-59,
    0x1.4236383dc7fe1p-56,
    -0x1.ddea0f7f58e3dp-57,
    -0x1.8c76ceb014b04p-56,
    0x1.92ce979ed2950p-56,
    -0x1.29639dfbbf0fbp-56,
    -0x1.16cc8bae0bbe4p-56,
    -0x1.a92e513217f5cp-59,
};

// Logarithm of a float: x = 2^e m, m in [1, 2), c from the top six bits of m's mantissa
// (1 for the first 64th of [1, 2), 2 for the last, the middle of the others), u = (m - c) / c.
inline constexpr double logFloatCentre[] = {
    0x1.0000000000000p+0, 0x1.0600000000000p+0, 0x1.0a00000000000p+0, 0x1.0e00000000000p+0,
    0x1.1200000000000p+0, 0x1.1600000000000p+0, 0x1.1a00000000000p+0, 0x1.1e00000000000p+0,
    0x1.2200000000000p+0, 0x1.2600000000000p+0, 0x1.2a00000000000p+0, 0x1.2e00000000000p+0,
    0x1.3200000000000p+0, 0x1.3600000000000p+0, 0x1.3a00000000000p+0, 0x1.3e00000000000p+0,
    0x1.4200000000000p+0, 0x1.4600000000000p+0, 0x1.4a00000000000p+0, 0x1.4e00000000000p+0,
    0x1.5200000000000p+0, 0x1.5600000000000p+0, 0x1.5a00000000000p+0, 0x1.5e00000000000p+0,
    0x1.6200000000000p+0, 0x1.6600000000000p+0, 0x1.6a00000000000p+0, 0x1.6e00000000000p+0,
    0x1.7200000000000p+0, 0x1.7600000000000p+0, 0x1.7a00000000000p+0, 0x1.7e00000000000p+0,
    0x1.8200000000000p+0, 0x1.8600000000000p+0, 0x1.8a00000000000p+0, 0x1.8e00000000000p+0,
    0x1.9200000000000p+0, 0x1.9600000000000p+0, 0x1.9a00000000000p+0, 0x1.9e00000000000p+0,
    0x1.a200000000000p+0, 0x1.a600000000000p+0, 0x1.aa00000000000p+0, 0x1.ae00000000000p+0,
    0x1.b200000000000p+0, 0x1.b600000000000p+0, 0x1.ba00000000000p+0, 0x1.be00000000000p+0,
    0x1.c200000000000p+0, 0x1.c600000000000p+0, 0x1.ca00000000000p+0, 0x1.ce00000000000p+0,
    0x1.d200000000000p+0, 0x1.d600000000000p+0, 0x1.da00000000000p+0, 0x1.de00000000000p+0,
    0x1.e200000000000p+0, 0x1.e600000000000p+0, 0x1.ea00000000000p+0, 0x1.ee00000000000p+0,
    0x1.f200000000000p+0, 0x1.f600000000000p+0, 0x1.fa00000000000p+0, 0x1.0000000000000p+1,
};
inline constexpr double logFloatInverse[] = {
    0x1.0000000000000p+0, 0x1.f44659e4a4271p-1, 0x1.ecc07b301ecc0p-1, 0x1.e573ac901e574p-1,
    0x1.de5d6e3f8868ap-1, 0x1.d77b654b82c34p-1, 0x1.d0cb58f6ec074p-1, 0x1.ca4b3055ee191p-1,
    0x1.c3f8f01c3f8f0p-1, 0x1.bdd2b899406f7p-1, 0x1.b7d6c3dda338bp-1, 0x1.b2036406c80d9p-1,
    0x1.ac5701ac5701bp-1, 0x1.a6d01a6d01a6dp-1, 0x1.a16d3f97a4b02p-1, 0x1.9c2d14ee4a102p-1,
    0x1.970e4f80cb872p-1, 0x1.920fb49d0e229p-1, 0x1.8d3018d3018d3p-1, 0x1.886e5f0abb04ap-1,
    0x1.83c977ab2beddp-1, 0x1.7f405fd017f40p-1, 0x1.7ad2208e0ecc3p-1, 0x1.767dce434a9b1p-1,
    0x1.724287f46debcp-1, 0x1.6e1f76b4337c7p-1, 0x1.6a13cd1537290p-1, 0x1.661ec6a5122f9p-1,
    0x1.623fa77016240p-1, 0x1.5e75bb8d015e7p-1, 0x1.5ac056b015ac0p-1, 0x1.571ed3c506b3ap-1,
    0x1.5390948f40febp-1, 0x1.5015015015015p-1, 0x1.4cab88725af6ep-1, 0x1.49539e3b2d067p-1,
    0x1.460cbc7f5cf9ap-1, 0x1.42d6625d51f87p-1, 0x1.3fb013fb013fbp-1, 0x1.3c995a47babe7p-1,
    0x1.3991c2c187f63p-1, 0x1.3698df3de0748p-1, 0x1.33ae45b57bcb2p-1, 0x1.30d190130d190p-1,
    0x1.2e025c04b8097p-1, 0x1.2b404ad012b40p-1, 0x1.288b01288b013p-1, 0x1.25e22708092f1p-1,
    0x1.23456789abcdfp-1, 0x1.20b470c67c0d9p-1, 0x1.1e2ef3b3fb874p-1, 0x1.1bb4a4046ed29p-1,
    0x1.19453808ca29cp-1, 0x1.16e0689427379p-1, 0x1.1485f0e0acd3bp-1, 0x1.12358e75d3033p-1,
    0x1.0fef010fef011p-1, 0x1.0db20a88f4696p-1, 0x1.0b7e6ec259dc8p-1, 0x1.0953f39010954p-1,
    0x1.073260a47f7c6p-1, 0x1.05197f7d73404p-1, 0x1.03091b51f5e1ap-1, 0x1.0000000000000p-1,
};
inline constexpr double logFloatCentreLog[] = {
    0x0.0p+0,
    0x1.7b91b07d5b11bp-6,
    0x1.39e87b9febd60p-5,
    0x1.b42dd711971bfp-5,
    0x1.16536eea37ae1p-4,
    0x1.51b073f06183fp-4,
    0x1.8c345d6319b21p-4,
    0x1.c5e548f5bc743p-4,
    0x1.fec9131dbeabbp-4,
    0x1.1b72ad52f67a0p-3,
    0x1.371fc201e8f74p-3,
    0x1.526e5e3a1b438p-3,
    0x1.6d60fe719d21dp-3,
    0x1.87fa06520c911p-3,
    0x1.a23bc1fe2b563p-3,
    0x1.bc286742d8cd6p-3,
    0x1.d5c216b4fbb91p-3,
    0x1.ef0adcbdc5936p-3,
    0x1.0402594b4d041p-2,
    0x1.1058bf9ae4ad5p-2,
    0x1.1c898c16999fbp-2,
    0x1.2895a13de86a3p-2,
    0x1.347dd9a987d55p-2,
    0x1.404308686a7e4p-2,
    0x1.4be5f957778a1p-2,
    0x1.5767717455a6cp-2,
    0x1.62c82f2b9c795p-2,
    0x1.6e08eaa2ba1e4p-2,
    0x1.792a55fdd47a2p-2,
    0x1.842d1da1e8b17p-2,
    0x1.8f11e873662c7p-2,
    0x1.99d958117e08bp-2,
    0x1.a484090e5bb0ap-2,
    0x1.af1293247786bp-2,
    0x1.b9858969310fbp-2,
    0x1.c3dd7a7cdad4dp-2,
    0x1.ce1af0b85f3ebp-2,
    0x1.d83e7258a2f3ep-2,
    0x1.e24881a7c6c26p-2,
    0x1.ec399d2468cc0p-2,
    0x1.f6123fa7028acp-2,
    0x1.ffd2e0857f498p-2,
    0x1.04bdf9da926d2p-1,
    0x1.0986f4f573521p-1,
    0x1.0e44985d1cc8cp-1,
    0x1.12f719593efbcp-1,
    0x1.179eabbd899a1p-1,
    0x1.1c3b81f713c25p-1,
    0x1.20cdcd192ab6ep-1,
    0x1.2555bce98f7cbp-1,
    0x1.29d37fec2b08bp-1,
    0x1.2e47436e40268p-1,
    0x1.32b1339121d71p-1,
    0x1.37117b54747b6p-1,
    0x1.3b68449fffc23p-1,
    0x1.3fb5b84d16f42p-1,
    0x1.43f9fe2f9ce67p-1,
    0x1.48353d1ea88dfp-1,
    0x1.4c679afccee3ap-1,
    0x1.50913cc01686bp-1,
    0x1.54b2467999498p-1,
    0x1.58cadb5cd7989p-1,
    0x1.5cdb1dc6c1765p-1,
    0x1.62e42fefa39efp-1,
};

// log(1 + u) = u + sum c_j u^j, -1/128 <= u <= 1/64 (logarithm of a float)
// Powers 2 to 6 (step 1); largest relative error 2^-46.2 on the interval.
inline constexpr double logFloat[] = {
    -0x1.ffffffffeaa7dp-2, 0x1.5555555d9c93dp-2,  -0x1.00001210d343ap-2,
    0x1.9998aaaa24a77p-3,  -0x1.4ec8de0e460d1p-3,
};

// log(1 + u) = u + sum c_j u^j, |u| <= 1/96 (single-precision results)
// Powers 2 to 6 (step 1); largest relative error 2^-47.0 on the interval.
inline constexpr double logShort[] = {
    -0x1.0000000000059p-1, 0x1.55555548e1048p-2,  -0x1.ffffffdc509f4p-3,
    0x1.99a4eb27b9db7p-3,  -0x1.5560de8d9586cp-3,
};

// log(1 + u) = u - u^2/2 + sum c_j u^j, |u| <= 1/96 (double-precision results)
// Powers 3 to 8 (step 1); largest relative error 2^-62.6 on the interval.
inline constexpr double logLong[] = {
    0x1.555555555572cp-2,  -0x1.000000000011ap-2, 0x1.999999676b165p-3,
    -0x1.5555553235bcep-3, 0x1.249e71a758bfap-3,  -0x1.0009b9f321e7bp-3,
};

// Exponential: x = (64 m + j) ln2 / 64 + r, |r| <= ln2 / 128, e^x = 2^m 2^(j/64) e^r.
inline constexpr double expScale = 0x1.71547652b82fep+6;  // 64 / ln 2
inline constexpr double expStep = 0x1.62e42fefa39efp-7;   // ln 2 / 64
inline constexpr double expStepHigh =
    0x1.62e42fefa0000p-7;  // ln 2 / 64 to 36 bits: n * expStepHigh is exact for |n| < 2^17
inline constexpr double expStepLow = 0x1.cf79abc9e3b3ap-46;  // ln 2 / 64 - expStepHigh
inline constexpr double expTableHigh[] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};
inline constexpr double expTableLow[] = {
    0x0.0p+0,
    -0x1.19083535b085dp-56,
    0x1.d73e2a475b465p-55,
    0x1.186be4bb284ffp-57,
    0x1.8a62e4adc610bp-54,
    0x1.03a1727c57b53p-59,
    -0x1.6c51039449b3ap-54,
    -0x1.32fbf9af1369ep-54,
    -0x1.19041b9d78a76p-55,
    0x1.e5b4c7b4968e4p-55,
    0x1.e016e00a2643cp-54,
    0x1.dc775814a8495p-55,
    0x1.9b07eb6c70573p-54,
    0x1.2bd339940e9d9p-55,
    0x1.612e8afad1255p-55,
    0x1.0024754db41d5p-54,
    0x1.6f46ad23182e4p-55,
    0x1.32721843659a6p-54,
    -0x1.63aeabf42eae2p-54,
    -0x1.5e436d661f5e3p-56,
    0x1.ada0911f09ebcp-55,
    -0x1.ef3691c309278p-58,
    0x1.89b7a04ef80d0p-59,
    0x1.3c1a3b69062f0p-56,
    0x1.d4397afec42e2p-56,
    -0x1.4b309d25957e3p-54,
    -0x1.07abe1db13cadp-55,
    0x1.9bb2c011d93adp-54,
    0x1.6324c054647adp-54,
    0x1.ba6f93080e65ep-54,
    -0x1.383c17e40b497p-54,
    -0x1.bb60987591c34p-54,
    -0x1.bdd3413b26456p-54,
    -0x1.bbe3a683c88abp-57,
    -0x1.16e4786887a99p-55,
    -0x1.0245957316dd3p-54,
    -0x1.41577ee04992fp-55,
    0x1.05d02ba15797ep-56,
    -0x1.d4c1dd41532d8p-54,
    -0x1.fc6f89bd4f6bap-54,
    0x1.6e9f156864b27p-54,
    0x1.5cc13a2e3976cp-55,
    -0x1.75fc781b57ebcp-57,
    -0x1.d185b7c1b85d1p-54,
    0x1.c7c46b071f2bep-56,
    -0x1.359495d1cd533p-54,
    -0x1.d2f6edb8d41e1p-54,
    0x1.0fac90ef7fd31p-54,
    0x1.7a1cd345dcc81p-54,
    -0x1.2805e3084d708p-57,
    -0x1.5584f7e54ac3bp-56,
    0x1.23dd07a2d9e84p-55,
    0x1.11065895048ddp-55,
    0x1.2884dff483cadp-54,
    0x1.503cbd1e949dbp-56,
    -0x1.cbc3743797a9cp-54,
    0x1.2ed02d75b3707p-55,
    0x1.c2300696db532p-54,
    -0x1.1a5cd4f184b5cp-54,
    0x1.39e8980a9cc8fp-55,
    -0x1.e9c23179c2893p-54,
    0x1.dc7f486a4b6b0p-54,
    0x1.9d3e12dd8a18bp-54,
    0x1.74853f3a5931ep-55,
};

// e^r - 1 = r + sum c_j r^j, |r| <= ln2/128, error relative to e^r (single-precision results)
// Powers 2 to 4 (step 1); largest relative error 2^-47.5 on the interval.
inline constexpr double expShort[] = {
    0x1.0000000006d92p-1,
    0x1.555571d82c369p-3,
    0x1.55552105c7d07p-5,
};

// e^r - 1 = r + sum c_j r^j, |r| <= ln2/128, error relative to e^r (double-precision results)
// Powers 2 to 5 (step 1); largest relative error 2^-59.4 on the interval.
inline constexpr double expLong[] = {
    0x1.fffffffffdbd5p-2,
    0x1.5555555557665p-3,
    0x1.555573c4a84c3p-5,
    0x1.111108fd9860ep-7,
};

// Sine and cosine: x = n pi/2 + r, |r| <= pi/4.
inline constexpr double halfPi = 0x1.921fb54442d18p+0;     // pi / 2
inline constexpr double twoOverPi = 0x1.45f306dc9c883p-1;  // 2 / pi
inline constexpr double halfPi1 =
    0x1.921fb54400000p+0;  // pi/2 to 33 bits: n * halfPi1 is exact for |n| < 2^20
inline constexpr double halfPi2 = 0x1.0b4611a600000p-34;  // the next 33 bits
inline constexpr double halfPi3 = 0x1.3198a2e037073p-69;  // the rest, rounded
// 2/pi in binary, 32 bits a word from the binary point on (after a first word of 0).
inline constexpr std::uint32_t twoOverPiBits[] = {
    0x00000000u, 0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u,
    0xDB629599u, 0x3C439041u, 0xFE5163ABu, 0xDEBBC561u, 0xB7246E3Au,
};

// sin r = r + sum c_j r^j, |r| <= pi/4
// Powers 3 to 9 (step 2); largest relative error 2^-37.5 on the interval.
inline constexpr double sinPolynomial[] = {
    -0x1.5555554c6ffe4p-3,
    0x1.111108690cf10p-7,
    -0x1.a00f7e156093ep-13,
    0x1.6cd1b0b3dd700p-19,
};

// cos r = 1 - r^2/2 + sum c_j r^j, |r| <= pi/4
// Powers 4 to 10 (step 2); largest relative error 2^-39.6 on the interval.
inline constexpr double cosPolynomial[] = {
    0x1.555555552bd26p-5,
    -0x1.6c16bfafa1f3ep-10,
    0x1.a015ec307652dp-16,
    -0x1.25241af467c87p-22,
};

// Arc tangent: a in [0, 1], c = k/8 the nearest, atan a = atan c + atan t,
// t = (a - c) / (1 + a c), |t| <= 1/16.
inline constexpr double atanCentre[] = {
    0x0.0p+0,
    0x1.fd5ba9aac2f6ep-4,
    0x1.f5b75f92c80ddp-3,
    0x1.6f61941e4def1p-2,
    0x1.dac670561bb4fp-2,
    0x1.1e00babdefeb4p-1,
    0x1.4978fa3269ee1p-1,
    0x1.700a7c5784634p-1,
    0x1.921fb54442d18p-1,
};

// atan t = t + sum c_j t^j, |t| <= 1/16
// Powers 3 to 9 (step 2); largest relative error 2^-52.3 on the interval.
inline constexpr double atanPolynomial[] = {
    -0x1.555555554ee34p-2,
    0x1.9999991c4cf63p-3,
    -0x1.2490ce75ec5e7p-3,
    0x1.c39590fa64b4ap-4,
};

// Complementary error function. |a| < 1/2: erfc a = 1 - erf a, erf a = a P(a^2).
// erf a = sum c_j a^j, 0 <= a <= 1/2, error relative to erfc a
// Powers 1 to 19 (step 2); largest relative error 2^-55.5 on the interval.
inline constexpr double erfPolynomial[] = {
    0x1.20dd750429b6dp+0,  -0x1.812746b0379e7p-2,  0x1.ce2f21a042bdcp-4,  -0x1.b82ce31287f18p-6,
    0x1.565bcd0dca8c8p-8,  -0x1.c02db38371b49p-11, 0x1.f9a2f2707b7a0p-14, -0x1.f4c5c5f469abep-17,
    0x1.b82e9209403b7p-20, -0x1.3f5d3364391fbp-23,
};

// a >= 1/2: erfc a = e^(-a^2) G / a with G = a e^(a^2) erfc a, a polynomial in
// t = (v - middle) / half on each piece, v = a, 1/a or 1/a^2.
struct ErfcPiece {
    double from;    // the piece holds from <= a (and a < the next piece's from)
    int variable;   // 0: v = a, 1: v = 1/a, 2: v = 1/a^2
    double middle;  // t = (v - middle) * inverseHalf
    double inverseHalf;
    int first, last;  // coefficients erfcCoefficients[first..last], lowest power first
};

inline constexpr ErfcPiece erfcPieces[] = {
    {0x1.0000000000000p-1, 0, 0x1.8000000000000p-1, 0x1.0000000000000p+2, 0,
     14},  // a in [0.5, 1.0): degree 14, error 2^-54.0
    {0x1.0000000000000p+0, 0, 0x1.4000000000000p+0, 0x1.0000000000000p+2, 15,
     28},  // a in [1.0, 1.5): degree 13, error 2^-53.8
    {0x1.8000000000000p+0, 0, 0x1.c000000000000p+0, 0x1.0000000000000p+2, 29,
     41},  // a in [1.5, 2.0): degree 12, error 2^-54.7
    {0x1.0000000000000p+1, 1, 0x1.aaaaaaaaaaaabp-2, 0x1.8000000000000p+3, 42,
     54},  // a in [2.0, 3.0): degree 12, error 2^-53.5
    {0x1.8000000000000p+1, 1, 0x1.2aaaaaaaaaaabp-2, 0x1.8000000000000p+4, 55,
     65},  // a in [3.0, 4.0): degree 10, error 2^-53.6
    {0x1.0000000000000p+2, 2, 0x1.056a8bf99179cp-5, 0x1.0588841b520c4p+5, 66,
     80},  // a in [4.0, 27.5): degree 14, error 2^-54.2
};
inline constexpr double erfcLast =
    0x1.b800000000000p+4;  // beyond: erfc a = 0 (below half the least subnormal)
inline constexpr double erfcCoefficients[] = {
    0x1.8553ff5f5c44dp-2,   0x1.d90093ae10928p-5,   -0x1.8edb3be150359p-7,  0x1.1192f5bd68677p-9,
    -0x1.46a0c233b18a5p-12, 0x1.5f2bdd5bf8b76p-15,  -0x1.5b04e1a570d41p-18, 0x1.3f81894871046p-21,
    -0x1.14c7493fbaaaap-24, 0x1.c67e7726d800bp-28,  -0x1.63b4525e551d4p-31, 0x1.0a80c37f8a114p-34,
    -0x1.7fe43b85430aap-38, 0x1.11bd4a4931409p-41,  -0x1.72c06c74c06a8p-45, 0x1.d6d0369869418p-2,
    0x1.b56f45eef7e58p-6,   -0x1.348a84149b7e9p-8,  0x1.68a25a6641e2dp-11,  -0x1.73fbc48c8470ep-14,
    0x1.5d48f040301d8p-17,  -0x1.301a500e937e5p-20, 0x1.f0fe6f6f6a9dbp-24,  -0x1.8078a9ad2d465p-27,
    0x1.1b66461232728p-30,  -0x1.9005b3219c38ep-34, 0x1.0f7e34bf2e121p-37,  -0x1.6b51ad379ba17p-41,
    0x1.ce2000fb21167p-45,  0x1.feab952741dc8p-2,   0x1.c8d0cef0f8101p-7,   -0x1.1187e3eb66f2ap-9,
    0x1.13648a120280ap-12,  -0x1.eef4dc5331de2p-16, 0x1.98a1c09601713p-19,  -0x1.3b31773162c0bp-22,
    0x1.cb4c7a482b169p-26,  -0x1.3e8e48f11c806p-29, 0x1.a70223c469c8bp-33,  -0x1.0e20045ba3b1dp-36,
    0x1.52f2638dc6adbp-40,  -0x1.957ee5ac077c6p-44, 0x1.0c7dc23b757c7p-1,   -0x1.b072178f370b2p-7,
    -0x1.02e914741d5f0p-11, 0x1.7e446f4602741p-14,  -0x1.8346add8e8b3cp-18, 0x1.5d7c79b04f614p-27,
    0x1.7321861fe0685p-25,  -0x1.86ca8286049fap-28, 0x1.a627b8f53c1b7p-32,  0x1.eeac9ca3ef9b7p-41,
    -0x1.2a4046c289463p-38, 0x1.7bf37c0d4b43cp-41,  -0x1.0bec30053088ep-44, 0x1.15e2b7aacd26cp-1,
    -0x1.6942d48c96c55p-8,  -0x1.005a45f47b4c9p-12, 0x1.ff5ddbcc206c4p-17,  -0x1.e2bdf1882a2eap-23,
    -0x1.7b843671398c9p-26, 0x1.004e52b1afb78p-29,  -0x1.e2b020ea37ebap-35, -0x1.3c5442f3274fbp-39,
    0x1.9a2b938eb40d2p-42,  -0x1.6b75a638e3ff1p-46, 0x1.1c75f6fd1ba00p-1,   -0x1.028365bb3232cp-7,
    0x1.4dc49a6929f5ap-12,  -0x1.55715458a0f73p-16, 0x1.d280b2f4646eap-20,  -0x1.88016695e13a8p-23,
    0x1.82286efd2b814p-26,  -0x1.b02834fd56d4fp-29, 0x1.0cc0f22ff70bbp-31,  -0x1.6dbfb249be7aep-34,
    0x1.0cdae8914b8b5p-36,  -0x1.9eaaa16952915p-39, 0x1.56110aab671a2p-41,  -0x1.819e68b696057p-43,
    0x1.766b3f6cd3ce9p-45,
};

}  // namespace fmath::constants
