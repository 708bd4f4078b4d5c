#!/bin/busybox sh
# The guest: loads the modules and checks them against the test modules.
# Every check prints "rig: ok" or "rig: FAIL" and the name; the last line
# is "rig: tally <ok> ok, <failing> failing".
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
ok=0
bad=0
check() {
	if eval "$2" >/tmp/out 2>&1; then
		echo "rig: ok $1"; ok=$((ok + 1))
	else
		echo "rig: FAIL $1"; sed 's/^/rig:   /' /tmp/out; bad=$((bad + 1))
	fi
}
regs=/sys/module/test_i2c/parameters/regs
# the RTC class device of "trel,rtc", if bound
trel_rtc() {
	for d in /sys/class/rtc/rtc*; do
		[ "$(basename "$(readlink "$d/device")")" = "trel,rtc" ] && echo "/dev/$(basename "$d")"
	done
}
reg() { echo "$(cut -d, -f$(($1 + 1)) $regs)"; }

check "trel_pcm loads first" "insmod /mods/trel_pcm.ko"
for m in pinctl ircapture irblaster keymatrix fanctl clockchip; do
	check "$m loads" "insmod /mods/$m.ko"
done
check "trel_pcm stays while its users are loaded" "! rmmod trel_pcm"

# clockchip: oscillator-stop flag with an invalid month repairs the time
check "test_i2c loads" "insmod /mods/test_i2c.ko regs=0x30,0x45,0x13,4,0x29,0x13,0x24,0,0,0,0,0,0,0,0,0x80"
check "clock binds" "insmod /mods/test_board.ko && [ -n \"\$(trel_rtc)\" ]"
rtc=$(trel_rtc)
check "an invalid time becomes 2022-01-01" "hwclock -r -u -f $rtc | grep -q 'Sat Jan  1 00:00:.. 2022'"
check "the stop flag is cleared at probe" "[ \$(reg 15) = 0 ] && [ \$(rtc_vl $rtc) = 0 ]"
check "trel_pcm stays while the clock holds an adapter" "! rmmod trel_pcm"
date -u -s '2031-05-06 07:08:09' >/dev/null
check "hwclock -w then -r round-trips" "hwclock -w -u -f $rtc && hwclock -r -u -f $rtc | grep -q 'May  6 07:08:.. 2031'"
check "the year 2031 is BCD 0x31" "[ \$(reg 6) = 49 ]"
rmmod test_board
# a disabled oscillator (control bit 7) is started; the stop flag stays
echo 0x30,0x45,0x13,4,0x29,0x05,0x24,0,0,0,0,0,0,0,0x9C,0x80 >$regs
check "clock rebinds" "insmod /mods/test_board.ko && [ -n \"\$(trel_rtc)\" ]"
rtc=$(trel_rtc)
check "control bit 7 is cleared at probe" "[ \$(reg 14) = 28 ]"
check "RTC_VL_READ still 1" "[ \$(rtc_vl $rtc) = 1 ]"
check "a valid time is kept" "hwclock -r -u -f $rtc | grep -q 'May 29 13:45:.. 2024'"
check "RTC_VL_CLR clears it" "rtc_vl $rtc clr && [ \$(rtc_vl $rtc) = 0 ]"
rmmod test_board
check "speed 400001 is refused" "insmod /mods/test_board.ko rtc_speed=400001 && [ -z \"\$(trel_rtc)\" ]"
rmmod test_board
check "speed 400000 is taken" "insmod /mods/test_board.ko rtc_speed=400000 && [ -n \"\$(trel_rtc)\" ]"
rmmod test_board
echo 1 >/sys/module/test_i2c/parameters/fail_next
check "an I2C failure at probe fails it" "insmod /mods/test_board.ko && [ -z \"\$(trel_rtc)\" ] && dmesg | grep -q 'init err'"
rmmod test_board
check "test_i2c then unloads" "rmmod test_i2c"

for m in clockchip fanctl keymatrix irblaster ircapture pinctl trel_pcm; do
	check "$m unloads" "rmmod $m"
done
# unsigned modules taint the kernel; nothing else may show
check "dmesg shows no oops or warning" "! dmesg | grep -v 'taint' | grep -qE 'Oops|BUG:|WARNING:|Call Trace'"
echo "rig: tally $ok ok, $bad failing"
poweroff -f
