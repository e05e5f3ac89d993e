"""Small SWAT+ TxtInOut folders made for the tests: file.cio, time.sim,
print.prt, object.cnt, chandeg.con and, where asked, output tables with
the columns in the order a test chooses. Only the lines the readers use."""

from pathlib import Path

PRINT_ROWS = ["basin_wb", "hru_wb", "channel", "channel_sd", "aquifer"]
CON_HEADER = "id name gis_id area lat lon elev lcha wst cst ovfl rule out_tot obj_typ obj_id hyd_typ frac"


def write(folder: Path, name: str, lines):
    (folder / name).write_text("".join(line + "\n" for line in lines), encoding="utf-8")


def project(folder: Path, *, time=(1, 2001, 0, 2003), window=(1, 0, 0, 0, 0, 1), labels="y",
            printed=None, channels=((1, ()),), reservoirs=(), chg=("cal_parms.cal", "calibration.cal")):
    """A TxtInOut. CHANNELS: (id, ((type, id), ...)) rows of chandeg.con in
    file order; RESERVOIRS the same for reservoir.con; PRINTED: row -> the
    daily, monthly, yearly, avann flags."""
    folder.mkdir(parents=True, exist_ok=True)
    connect = ["hru.con"] + ["null"] * 6 + ["reservoir.con" if reservoirs else "null"] + ["null"] * 4 + ["chandeg.con"]
    write(folder, "file.cio", [
        "file.cio: a test project",
        "simulation        time.sim          print.prt         null              object.cnt        null",
        "connect           " + " ".join(connect),
        "chg               " + " ".join(chg),
    ])
    write(folder, "time.sim", ["time.sim: test", "day_start yrc_start day_end yrc_end step",
                               " ".join(map(str, time)) + " 0"])
    flags = {row: "n n n y" for row in PRINT_ROWS}
    flags.update(printed or {"channel_sd": "y n n y"})
    write(folder, "print.prt", [
        "print.prt: test",
        "nyskip day_start yrc_start day_end yrc_end interval",
        " ".join(map(str, window)),
        "aa_int_cnt",
        "0",
        "csvout use_obj_labels cdfout",
        f"n {labels} n",
        "soilout mgtout hydcon fdcout",
        "n n n n",
        "objects daily monthly yearly avann",
        *(f"{row:<25}{flags[row]}" for row in PRINT_ROWS),
    ])
    write(folder, "object.cnt", ["object.cnt: test", "name ls_area tot_area obj hru lhru rtu mfl aqu cha res rec exco dlr can pmp out lcha",
                                 f"test 1 1 {len(channels) + len(reservoirs)} 0 0 0 0 0 0 {len(reservoirs)} 0 0 0 0 0 0 {len(channels)}"])

    def con_rows(rows, prefix):
        for number, outflows in rows:
            flows = " ".join(f"{kind} {to} tot 1.0" for kind, to in outflows)
            yield f"{number} {prefix}{number:02d} {number} 1.0 0 0 0 {number} w 0 0 0 {len(outflows)} {flows}".rstrip()

    write(folder, "chandeg.con", ["chandeg.con: test", CON_HEADER, *con_rows(channels, "cha")])
    if reservoirs:
        write(folder, "reservoir.con", ["reservoir.con: test", CON_HEADER.replace("lcha", "res"), *con_rows(reservoirs, "res")])
    return folder


def output_table(folder: Path, name: str, columns, rows):
    """An output table: title, COLUMNS, units, then ROWS (lists of words)."""
    write(folder, name, ["test  SWAT+ output", "  ".join(columns), "  ".join("-" for _ in columns),
                         *("  ".join(map(str, row)) for row in rows)])
