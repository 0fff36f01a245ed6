#!/usr/bin/env python3
"""Writes the small seed files of the spectrum fuzz targets (tests/fuzz/corpus/<target>/).

Run from anywhere: python3 tests/fuzz/make_seeds.py. The seeds are committed; rerun after a change
of layout and review the diff. Each is a few hundred bytes: a 16-channel spectrum with a start
time, live and real time and a calibration, in the layout of its format."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
COUNTS = [0, 0, 1, 4, 17, 29, 31, 22, 9, 2, 0, 0, 3, 0, 1, 0]


def put(name, target, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def chn(tag=-102, channels=len(COUNTS)):
    header = struct.pack("<hhh2sII2s3s2s1s2s2sHH", -1, 1, 1, b"07", 90000, 89775, b"15", b"Mar", b"24", b"1",
                         b"10", b"30", 0, channels)
    data = b"".join(struct.pack("<I", c) for c in COUNTS)
    trailer = bytearray(512)
    struct.pack_into("<h2sfff", trailer, 0, tag, b"00", 3000.0, 5.0, 0.0)
    for offset, text in ((256, b"PIPS 450"), (320, b"Am-241 check")):
        trailer[offset] = len(text)
        trailer[offset + 1:offset + 1 + len(text)] = text
    return header + data + bytes(trailer)


def pdp(value):
    """DEC PDP-11 F_floating: the IEEE float of 4 * value with its 16-bit words swapped."""
    raw = struct.pack("<f", 4.0 * value)
    return raw[2:4] + raw[0:2]


def cnf():
    b = bytearray(0x800 + 4 * len(COUNTS))
    blocks = [(0x00012000, 0x200), (0x00012001, 0x500), (0x00012005, 0x600)]
    for i, (block, offset) in enumerate(blocks):
        entry = 0x70 + 0x30 * i
        struct.pack_into("<I", b, entry, block)
        struct.pack_into("<I", b, entry + 0x0A, offset)
        struct.pack_into("<I", b, offset, block)
        struct.pack_into("<I", b, offset + 0x0A, offset)
        struct.pack_into("<H", b, offset + 0x10, 0x30)
    a = 0x200
    d = a + 0x30
    struct.pack_into("<HH", b, a + 0x22, 0x100, 0x40)  # calibration and time records
    struct.pack_into("<I", b, d + 0x89, len(COUNTS))
    b[d + 0x80:d + 0x84] = b"PHA "
    t = d + 0x40
    unix = 1710498607  # 2024-03-15 10:30:07
    b[t] = 1
    struct.pack_into("<Qqq", b, t + 1, (unix + 3506716800) * 10_000_000, -1800 * 10_000_000, -17955 * 1_000_000)
    r = d + 0x100
    for k, value in enumerate((3000.0, 5.0, 0.0, 0.0)):
        b[r + 0x44 + 4 * k:r + 0x48 + 4 * k] = pdp(value)
    b[r + 0x108:r + 0x110] = b"PIPS 450"
    b[0x500 + 0x30:0x500 + 0x30 + 12] = b"Am-241 check"
    p = 0x600
    struct.pack_into("<HH", b, p + 0x28, 0x1D0, len(COUNTS))
    for k, c in enumerate(COUNTS):
        struct.pack_into("<I", b, 0x800 + 4 * k, c)
    return bytes(b)


SPE = ("$SPEC_ID:\r\nAm-241 check source\r\n$SPEC_REM:\r\nDET# 1\r\nDETDESC# PIPS 450\r\n$DATE_MEA:\r\n"
       "03/15/2024 10:30:07\r\n$MEAS_TIM:\r\n1795 1800\r\n$DATA:\r\n0 15\r\n"
       + "".join("%8d\r\n" % c for c in COUNTS) +
       "$ENER_FIT:\r\n3000.000000 5.000000\r\n$MCA_CAL:\r\n3\r\n3.000000E+003 5.000000E+000 0.000000E+000 keV\r\n")

N42_2012 = """<?xml version="1.0" encoding="UTF-8"?>
<RadInstrumentData xmlns="http://physics.nist.gov/N42/2011/N42">
  <RadInstrumentInformation id="i"><RadInstrumentManufacturerName>x</RadInstrumentManufacturerName></RadInstrumentInformation>
  <RadDetectorInformation id="d"><RadDetectorName>PIPS 450</RadDetectorName></RadDetectorInformation>
  <EnergyCalibration id="e"><Remark>lower edges</Remark><CoefficientValues>3000 5 0</CoefficientValues></EnergyCalibration>
  <RadMeasurement id="m">
    <Remark>check</Remark>
    <StartDateTime>2024-03-15T10:30:07Z</StartDateTime>
    <RealTimeDuration>PT1800S</RealTimeDuration>
    <Spectrum id="s" energyCalibrationReference="e" radDetectorInformationReference="d">
      <Remark>Title: Am-241 check</Remark>
      <LiveTimeDuration>PT1795.5S</LiveTimeDuration>
      <ChannelData compressionCode="CountedZeroes">0 2 1 4 17 29 31 22 9 2 0 2 3 0 1 1 0 1</ChannelData>
    </Spectrum>
  </RadMeasurement>
</RadInstrumentData>
"""

N42_2006 = """<N42InstrumentData xmlns="http://physics.nist.gov/Divisions/Div846/Gp4/ANSIN4242/2005/ANSIN4242">
  <Measurement><Spectrum Type="PHA" Detector="A" CalibrationIDs="c1">
    <StartTime>2024-03-15T10:30:07</StartTime><RealTime>PT1800S</RealTime><LiveTime>PT1795.5S</LiveTime>
    <ChannelData Compression="CountedZeroes">0 2 1 4 17 29 31 22 9 2 0 2 3 0 1 1 0 1</ChannelData>
  </Spectrum>
  <Calibration Type="Energy" EnergyUnits="keV" ID="c1"><Equation Model="Polynomial"><Coefficients>3000 5 0</Coefficients></Equation></Calibration>
  </Measurement>
</N42InstrumentData>
"""


def phd(simulated):
    rows = "".join("%5d %s\n" % (k + 1, "  ".join("%8d" % c for c in COUNTS[k:k + 5])) for k in range(0, 16, 5))
    energy = "".join("%11.6f  %11.6f  %11.6f\n" % (1000.0 * i - 2.5, 1000.0 * i / 5.0, 0.1) for i in range(1, 9))
    comment = "--> Simulated spectrum <--\nFull detector name PIPS 450" if simulated else "Check source"
    return ("BEGIN IMS2.0\nMSG_TYPE DATA\nMSG_ID 00000000\nDATA_TYPE SAMPLEPHD\n#Header 3\n"
            "VELD  PIPS 450  P Simulated        FULL\n00000000000000\n11111111111111\n2000/01/01 12:00:00.0\n"
            "#g_Energy\n" + energy + "#Comment\n" + comment + "\n#Acquisition\n2024/03/15 10:30:07.0 1800.0 1795.5\n"
            "#g_Spectrum\n16 80\n" + rows + "STOP\n")


MCA = ("<<PMCA SPECTRUM>>\r\nTAG - live_data\r\nDESCRIPTION - Am-241 check\r\nLIVE_TIME - 1795.5\r\n"
       "REAL_TIME - 1800\r\nSTART_TIME - 03/15/2024 10:30:07\r\n<<CALIBRATION>>\r\nLABEL - Energy (keV)\r\n"
       "2 3012.5\r\n12 3062.5\r\n<<DATA>>\r\n" + "".join("%d\r\n" % c for c in COUNTS) + "<<END>>\r\n")

ASCII_EXPORT = ("Mar 15 2024     10:30:07 am     Elt: 001795 Seconds.  Real Time: 001800\r\n"
                "ID: Am-241 check\r\nMemory Size: 16 Chls  Conversion Gain: 16  Adc Offset: 0000 Chls\r\n\r\n"
                " Chn    Counts  ROI\r\n"
                + "".join("%04d %9d  %s\r\n" % (k, c, "001" if 4 <= k <= 8 else "000") for k, c in enumerate(COUNTS)) +
                "\r\n ROI:01  Beg: 0004 Chn                           End: 0008 Chn                 \r\n"
                "         Ctrd:       5.87 Chn                 \r\n         Fwhm:       2.61 Chn                 \r\n"
                "         Gross Integral:        108 cts        Net Integral:         99 cts\r\n")

TEXTS = {
    "ascii-export-roi.dat": ASCII_EXPORT,
    "trailer.spa": "".join("%.3f\n" % c for c in COUNTS)
                   + "# Triggers 237.000 per second\n# Events 237.000 per second\n# Real time 29.374 seconds\n"
                     "# Live time 29.275 seconds\n# Computer time 0.000 seconds\n",
    # Side files: the target also reads each input as a .mcd report and a .spa_par calibration.
    "report.mcd": "[MCS4A]\nrange=16\nREPORT-FILE from 03/15/2024 10:30:07.271 - 11:00:07.125 written\n"
                  "REALTIME: 1800.000\nLIVETIME: 1795.500\nTOTALSUM: 119\n",
    "calibration.spa_par": "3000 5\nEnergy [keV]\n",
    "counts.txt": "".join("%d\n" % c for c in COUNTS),
    "energy-mev.txt": "# energy (MeV) counts\n" + "".join("%.4f %d\n" % (3.0 + 0.005 * k, c) for k, c in enumerate(COUNTS)),
    "header.csv": "Live time: 1795.5\nReal time: 1800\nChannel,Energy (keV),Counts\n"
                  + "".join("%d,%g,%d\n" % (k, 3000 + 5 * k, c) for k, c in enumerate(COUNTS)),
    "results.dat": "".join(" %9.4f %9.4f %7d\n" % ((k + 1) * 0.005, (k + 1.5) * 0.005, c) for k, c in enumerate(COUNTS)),
    "semicolons.csv": "Energy (keV);Counts\n" + "".join("%s;%d\n" % (("%.1f" % (3000 + 5 * k)).replace(".", ","), c)
                                                        for k, c in enumerate(COUNTS)),
}

put("am241.chn", "chn", chn())
put("am241-linear.chn", "chn", chn(tag=-101))
put("am241.cnf", "cnf", cnf())
put("am241.spe", "spe", SPE)
put("am241-2012.n42", "n42", N42_2012)
put("am241-2006.n42", "n42", N42_2006)
put("generic.phd", "phd", phd(False))
put("result.phd", "phd", phd(True))
put("am241.mca", "mca", MCA)
for name, text in TEXTS.items():
    put(name, "text", text)
# The target that detects the format first gets one seed of every format.
put("am241.chn", "spectrum", chn())
put("am241.cnf", "spectrum", cnf())
put("am241.spe", "spectrum", SPE)
put("am241.n42", "spectrum", N42_2012)
put("result.phd", "spectrum", phd(True))
put("am241.mca", "spectrum", MCA)
put("header.csv", "spectrum", TEXTS["header.csv"])
put("ascii-export-roi.dat", "spectrum", ASCII_EXPORT)
