/* module_tests only: the firmware's RAM (the data and bss of the
   firmware_modules objects) in sections of its own, between symbols, so
   that each test can start from the image a reset leaves. Added to the
   default script (INSERT); the read-only .data.rel.ro stays where it is. */
SECTIONS
{
  .tessel_fw_data : ALIGN(64)
  {
    __tessel_fw_data_start = .;
    *libfirmware_modules.a:*(.data .data.rel .data.rel.local .data.[!r]* .data.rel.local.*)
    . = ALIGN(64);
    __tessel_fw_data_end = .;
  }
}
INSERT AFTER .data;

SECTIONS
{
  .tessel_fw_bss (NOLOAD) : ALIGN(64)
  {
    __tessel_fw_bss_start = .;
    *libfirmware_modules.a:*(.bss .bss.*)
    . = ALIGN(64);
    __tessel_fw_bss_end = .;
  }
}
INSERT BEFORE .bss;
