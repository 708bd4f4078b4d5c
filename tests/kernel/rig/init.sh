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
check "clock binds" "insmod /mods/test_board.ko fans=0 keypad=0 ir=0 && [ -n \"\$(trel_rtc)\" ]"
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
check "clock rebinds" "insmod /mods/test_board.ko fans=0 keypad=0 ir=0 && [ -n \"\$(trel_rtc)\" ]"
rtc=$(trel_rtc)
check "control bit 7 is cleared at probe" "[ \$(reg 14) = 28 ]"
check "RTC_VL_READ still 1" "[ \$(rtc_vl $rtc) = 1 ]"
check "a valid time is kept" "hwclock -r -u -f $rtc | grep -q 'May 29 13:45:.. 2024'"
check "RTC_VL_CLR clears it" "rtc_vl $rtc clr && [ \$(rtc_vl $rtc) = 0 ]"
rmmod test_board
check "speed 400001 is refused" "insmod /mods/test_board.ko fans=0 keypad=0 ir=0 rtc_speed=400001 && [ -z \"\$(trel_rtc)\" ]"
rmmod test_board
check "speed 400000 is taken" "insmod /mods/test_board.ko fans=0 keypad=0 ir=0 rtc_speed=400000 && [ -n \"\$(trel_rtc)\" ]"
rmmod test_board
echo 1 >/sys/module/test_i2c/parameters/fail_next
check "an I2C failure at probe fails it" "insmod /mods/test_board.ko fans=0 keypad=0 ir=0 && [ -z \"\$(trel_rtc)\" ] && dmesg | grep -q 'init err'"
rmmod test_board
check "test_i2c then unloads" "rmmod test_i2c"

# fans and keypad on test_gpio and test_pwm
dbg=/sys/kernel/debug
mount -t debugfs none $dbg
check "test_gpio and test_pwm load" "insmod /mods/test_gpio.ko && insmod /mods/test_pwm.ko"
for l in 20 21; do echo "$l 1" >$dbg/test_gpio/set; done
# an edge as soon as the capture line's interrupt is enabled: a capture
# node that enabled it at bind would have read it
echo 40 >$dbg/test_gpio/arm
check "the board binds fans and keypad" "insmod /mods/test_board.ko rtc=0 fan_polarity=1 power_flag=1 && [ -c /dev/pwm-fan1 ] && [ -c /dev/pwm-fan2 ] && [ -c /dev/keypad ]"
pwmlog() { cut -d' ' -f2- $dbg/test_pwm/log | grep '^1 ' | tail -n1; }
level() { grep "^$1 " $dbg/test_gpio/level | cut -d' ' -f2; }
# bytes off..off+3 of a hex dump, little-endian
le32() { h=$(echo "$1" | cut -d' ' -f3); o=$(($2 * 2)); echo $((0x${h:$((o + 6)):2}${h:$((o + 4)):2}${h:$((o + 2)):2}${h:$o:2})); }
check "a PWM fan starts at half, inversed" "[ \"\$(pwmlog)\" = '1 40000 20000 1 1' ]"
check "speed 30 gives duty 12000 inversed" "rig_io /dev/pwm-fan1 ioctl 0x40084611 16 i32:1 i32:30 i32:0 i32:0 | grep -q '^0 ' && [ \"\$(pwmlog)\" = '1 40000 12000 1 1' ]"
check "speed 150 gives 100 %" "rig_io /dev/pwm-fan1 ioctl 0x40084611 16 i32:1 i32:150 i32:0 i32:0 >/dev/null && [ \"\$(pwmlog)\" = '1 40000 40000 1 1' ]"
check "no pulses read 0 rpm" "[ \$(le32 \"\$(rig_io /dev/pwm-fan1 ioctl 0x80084612 16)\" 8) = 0 ]"
echo "10 100 400" >$dbg/test_gpio/pulse
sleep 3
rpm=$(le32 "$(rig_io /dev/pwm-fan1 ioctl 0x80084612 16)" 8)
check "100 Hz pulses read 3000 rpm, within 5 % ($rpm)" "[ $rpm -ge 2850 ] && [ $rpm -le 3150 ]"
check "a power fan with flag 1 starts on at level 0" "[ \$(level 11) = 0 ]"
check "power field 2 drives level 1" "rig_io /dev/pwm-fan2 ioctl 0x40084613 16 i32:2 i32:0 i32:0 i32:2 >/dev/null && [ \$(level 11) = 1 ]"
check "power field 1 drives level 0" "rig_io /dev/pwm-fan2 ioctl 0x40084613 16 i32:2 i32:0 i32:0 i32:1 >/dev/null && [ \$(level 11) = 0 ]"
check "set speed on a power fan is refused" "rig_io /dev/pwm-fan2 ioctl 0x40084611 16 | grep -q '^-1 14 '"
check "the power attribute reads on" "[ \"\$(cat /sys/devices/platform/fan2/pwm_powerfan_debug)\" = on ]"

exec 3</dev/keypad
echo "20 0" >$dbg/test_gpio/set
sleep 1
check "a key press reads code 1 state 2" "[ \"\$(rig_io fd:3 read 8)\" = '8 0 0100020000000000' ]"
echo "20 1" >$dbg/test_gpio/set
sleep 1
check "its release reads state 4" "[ \"\$(rig_io fd:3 read 8)\" = '8 0 0100040000000000' ]"
check "an empty ring reads 0" "[ \"\$(rig_io fd:3 read 8)\" = '0 0 0000000000000000' ]"
check "a short read reads 0" "rig_io fd:3 read 4 | grep -q '^0 0 '"
echo "22 1" >$dbg/test_gpio/set
echo "23 1" >$dbg/test_gpio/set
check "a knob detent A first reads direction 1" "rig_io fd:3 read 8 | grep -q '^8 0 c80001'"
# knob speed: detents 2 ms apart read 1000 / (20 x interval), 16 to 50
# under the guest's clock, the first after a pause and after a change of
# direction 1. A late timer (under KVM on a busy host) stretches an
# interval, so the script gets five tries at every detent in time, the last
# one judged by three of five.
# "<direction> <speed>" of the next event
knob_ev() { rig_io fd:3 read 8 | awk '$1 == 8 { h = $3; printf "%d %d\n", ("0x" substr(h, 5, 2)) + 0, ("0x" substr(h, 7, 2)) + 0 }'; }
knob_ok() {
	echo "$knobs" | awk -F, -v strict="$1" '{
		for (i = 1; i <= 8; i++) { split($i, e, " "); d[i] = e[1]; v[i] = e[2] }
		ok = d[1] == 1 && v[1] == 1 && d[7] == 0 && v[7] == 1 && d[8] == 0 && v[8] >= 2 && v[8] <= 50
		fast = 0
		for (i = 2; i <= 6; i++) {
			ok = ok && d[i] == 1 && v[i] >= 1 && v[i] <= 50
			fast += v[i] >= 16
		}
		# strict: every detent in time; else three of five (a late timer
		# on a busy host stretches one interval, never shortens it)
		exit !(ok && fast >= (strict ? 5 : 3) && (!strict || v[8] >= 16))
	}'
}
detents=""
for i in 1 2 3; do detents="$detents 1700 22 0 300 23 0 1700 22 1 300 23 1"; done
tries=""
for try in 1 2 3 4 5; do
	while rig_io fd:3 read 8 | grep -q '^8 '; do :; done
	sleep 0.1 # more than 50 ms since the last detent
	echo "$detents 1700 23 0 300 22 0 1700 23 1 300 22 1" >$dbg/test_gpio/script
	sleep 0.5
	knobs=$(for i in 1 2 3 4 5 6 7 8; do knob_ev; done | tr '\n' ',')
	tries="$tries$knobs;"
	knob_ok 1 && break
done
check "knob speeds for detents 2 ms apart, 1 after a pause and a turn ($tries)" "knob_ok 0"
check "GPIO LED colour 0x8080FF00 lights both" "rig_io /dev/keypad ioctl 0x40084C21 32 u8:1 u8:0 u16:1 i32:0 i32:0x8080FF00 >/dev/null && [ \$(level 30) = 0 ] && [ \$(level 31) = 0 ]"

# the keypad's ring and groups
exec 5</dev/keypad
for i in $(seq 20); do
	echo "21 0" >$dbg/test_gpio/set; sleep 0.05
	echo "21 1" >$dbg/test_gpio/set; sleep 0.05
done
n=0
while rig_io fd:5 read 8 | grep -q '^8 0 0200'; do n=$((n + 1)); done
check "40 unread events keep 29 ($n)" "[ $n = 29 ]"
check "a second open empties the ring" "echo '21 0' >$dbg/test_gpio/set && sleep 0.1 && rig_io /dev/keypad read 8 >/dev/null && rig_io fd:5 read 8 | grep -q '^0 0 '"
echo "21 1" >$dbg/test_gpio/set
sleep 0.1
rig_io fd:5 read 8 >/dev/null
check "COMBINE_SET 40 takes the first 32 and answers 0" "rig_io /dev/keypad ioctl 0x40084C22 388 i32:40 | grep -q '^0 '"
check "COMBINE_SET takes a group of keys 1 and 2" "rig_io /dev/keypad ioctl 0x40084C22 388 i32:1 u16:100 u16:2 u16:1 u16:2 | grep -q '^0 '"
exec 5<&- 5</dev/keypad
echo "20 0" >$dbg/test_gpio/set; sleep 0.1
echo "21 0" >$dbg/test_gpio/set; sleep 0.1
check "pressing 1 then 2: 1 pressed, 1 released, group pressed" "[ \"\$(rig_io fd:5 read 8; rig_io fd:5 read 8; rig_io fd:5 read 8)\" = '8 0 0100020000000000
8 0 0100040000000000
8 0 6400020000000000' ]"
echo "21 1" >$dbg/test_gpio/set; sleep 0.1
echo "20 1" >$dbg/test_gpio/set; sleep 0.1
exec 5<&-
# a read paused in its copy while the node is opened again and key 1 is
# released: the open discards the paused read's press, the release is read
# once (a read that dropped the head after the open would lose it)
paused=$(keypad_pause 2>&1)
check "a read paused in its copy by a new open takes the next event, read once ($paused)" "[ '$paused' = '8 0100040000000000 0 0000000000000000' ]"

# pinctl on test_gpio
check "pinctl drives an output" "rig_io /dev/drvgpio ioctl 0x40086721 52 i32:41 u8:114 u8:105 u8:103 u8:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:1 i32:0 i32:0 i32:1 | grep -q '^0 ' && [ \$(level 41) = 1 ]"
check "pinctl reads it back" "rig_io /dev/drvgpio ioctl 0xC0086723 8 i32:41 | grep -q '^0 0 2900000001000000'"
exec 6</dev/drvgpio
check "pinctl arms an edge interrupt" "rig_io /dev/drvgpio ioctl 0x40086721 52 i32:42 u8:101 u8:0 u8:0 u8:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:3 i32:1 i32:0 | grep -q '^0 '"
echo "42 1" >$dbg/test_gpio/set
sleep 0.2
check "a held edge reads gpio 42 level 1" "rig_io fd:6 read 80 | grep -q '^80 0 2a00000001000000'"
check "lines stay configured across a reopen" "exec 6<&- && rig_io /dev/drvgpio ioctl 0xC0086723 8 i32:41 | grep -q '^0 0 2900000001000000'"
check "deconfig releases it" "rig_io /dev/drvgpio ioctl 0x40086724 4 i32:42 | grep -q '^0 ' && rig_io /dev/drvgpio ioctl 0x40086724 4 i32:41 | grep -q '^0 '"
check "a line not configured reads EIO" "rig_io /dev/drvgpio ioctl 0xC0086723 8 i32:41 | grep -q '^-1 5 '"
check "an unknown command answers 0" "rig_io /dev/drvgpio ioctl 0x40086729 8 | grep -q '^0 0 '"
exec 6</dev/drvgpio
# both edges on 43 and 44; a 5 ms glitch is under the 20 ms debounce
for l in 43 44; do
	rig_io /dev/drvgpio ioctl 0x40086721 52 i32:$l u8:101 u8:0 u8:0 u8:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:0 i32:3 i32:1 i32:0 >/dev/null
done
echo "1000 43 1 5000 43 0" >$dbg/test_gpio/script
sleep 0.2
check "a glitch under the debounce reports nothing" "rig_io fd:6 read 80 | grep -q '^0 0 '"
echo "44 1" >$dbg/test_gpio/set
sleep 0.1
echo "43 1" >$dbg/test_gpio/set
sleep 0.2
check "a read shorter than the record is refused" "rig_io fd:6 read 40 | grep -q '^-1 22 '"
check "one slot keeps the latest edge" "rig_io fd:6 read 80 | grep -q '^80 0 2b00000001000000' && rig_io fd:6 read 80 | grep -q '^0 0 '"
for l in 43 44; do rig_io /dev/drvgpio ioctl 0x40086724 4 i32:$l >/dev/null; done
exec 6<&-

# ircapture: 100 Hz edges read back as 5 ms, 500 units of 10 us
exec 7</dev/irsample0
check "a freshly bound capture node is unreadable, the enable edge armed" "rig_io fd:7 read 16 | grep -q '^0 '"
check "a capture starts" "rig_io fd:7 ioctl 0x40084921 4 i32:1 | grep -q '^0 '"
echo "40 100 3" >$dbg/test_gpio/pulse
sleep 0.5
cap=$(rig_io fd:7 read 16)
# six durations: the first from the edge played at the start to the train,
# then five of 5 ms
ok_cap() {
	h=$(echo "$cap" | cut -d' ' -f3)
	[ "$(echo "$cap" | cut -d' ' -f1)" = 12 ] || return 1
	for o in 4 8 12 16 20; do
		v=$((0x${h:$((o + 2)):2}${h:$o:2}))
		[ $v -ge 490 ] && [ $v -le 510 ] || return 1
	done
}
check "the capture reads five durations of 500 units, within 2 % ($cap)" "ok_cap"
exec 7<&-

# the board library on these nodes, under a board root of its own
mkdir -p /bk/dev
mount --bind /dev /bk/dev
for part in keypad gpio fan ir; do
	check "the board library's $part calls work on the nodes" "CTRLHUB_BOARD_ROOT=/bk bk_host $part"
done
check "two library inits on /dev/keypad: each event of a burst reaches a callback once" "CTRLHUB_BOARD_ROOT=/bk bk_host keypad2"
check "the library's capture callback gets a capture of 5001 durations whole" "CTRLHUB_BOARD_ROOT=/bk bk_host ircapture"
umount /bk/dev

# irblaster: {100, 0, 50}: carrier on, off about 1 ms later, end
irlog() { cut -d' ' -f2- $dbg/test_pwm/log | grep '^2 '; }
sent=$(rig_io /dev/irsend0 twrite u16:100 u16:0 u16:50)
sleep 0.2
# the end applies the off state again, which the PWM core does not pass on
irseq=$(irlog | tail -n 2 | cut -d' ' -f5 | tr '\n' ' ')
t_sent=$(echo "$sent" | cut -d' ' -f3)
t_off=$(tail -n1 $dbg/test_pwm/log | cut -d' ' -f1)
gap=$(((t_off - t_sent) / 1000))
sent=$(echo "$sent" | cut -d' ' -f1-2)
check "irblaster sends {100, 0, 50}: on, then off ($sent; $irseq)" "echo '$sent' | grep -q '^6 ' && [ '$irseq' = '1 0 ' ]"
# the durations run on a grid from the send, so the off can come no sooner
check "the carrier goes off 1 ms after the send, no sooner, within 0.15 ms ($gap us)" "[ $gap -ge 1000 ] && [ $gap -le 1150 ]"
check "SET_DRIO 1/1 holds duty = period" "rig_io /dev/irsend0 ioctl 0x80085322 2 u8:1 u8:1 | grep -q '^0 ' && irlog | tail -n1 | grep -q '^2 26316 26316 '"
check "a send in static mode is refused" "rig_io /dev/irsend0 write u16:100 | grep -q '^-1 11 '"

# removal with the nodes held open
exec 4</dev/pwm-fan1
exec 8</dev/irsample0
rig_io fd:8 ioctl 0x40084921 4 i32:1 >/dev/null
check "a capture thread runs before" "ps | grep -q '[i]rsample_task0'"
check "the board unloads with nodes held" "rmmod test_board"
check "no scan or capture thread is left" "! ps | grep -q '[k]eyscan_task' && ! ps | grep -q '[i]rsample_task'"
check "no knob interrupt is left" "! grep -q knob_ /proc/interrupts"
check "a held keypad read gets ENODEV" "rig_io fd:3 read 8 | grep -q '^-1 19 '"
check "a held fan ioctl gets ENODEV" "rig_io fd:4 ioctl 0x80084612 16 | grep -q '^-1 19 '"
check "a held capture read gets ENODEV" "rig_io fd:8 read 16 | grep -q '^-1 19 '"
exec 3<&- 4<&- 8<&-
# the key LEDs on an MBI5043 chain, decoded from the DIN, CLK and LE
# trace (lines 51, 52, 50): the enable sequence, four 0x82B0 words, then
# frames of 16 words (the last slot first), LE on each word's last bit, and
# a global latch with LE on its last two bits
mark() {
	echo >$dbg/test_gpio/out
	init=$(awk '$1 == 50 || $1 == 51 || $1 == 52 { printf "%d ", $2 }' $dbg/test_gpio/level)
}
# decode [start-up]: prints "E <le bits>", "C <word> <le bits>" four times,
# then per frame "F <ms> <slot 0> <slot 1> <slot 2> <slot 3> <rest> <latch>
# <ms the frame took>"
decode() {
	awk -v init="$init" -v start="${1:-0}" '
	BEGIN { split(init, l, " "); le = l[1]; din = l[2]; clk = l[3]; n = 0 }
	$2 == 50 { le = $3 } $2 == 51 { din = $3 }
	$2 == 52 { if ($3 && !clk) { t[n] = $1; d[n] = din; e[n] = le; n++ } clk = $3 }
	function word(at,   w, i) { w = 0; for (i = 0; i < 16; i++) w = w * 2 + d[at + i]; return w }
	function les(at,   s, i) { s = ""; for (i = 0; i < 16; i++) s = s e[at + i]; return s }
	END {
		at = 0
		if (start) {
			print "E " les(0); at = 16
			for (c = 0; c < 4; c++) { printf "C %04X %s\n", word(at), les(at); at += 16 }
		}
		for (; at + 272 <= n; at += 272) {
			latch = 1
			for (k = 0; k < 16; k++) {
				s[15 - k] = word(at + 16 * k)
				if (les(at + 16 * k) != "0000000000000001") latch = 0
			}
			if (les(at + 256) != "0000000000000011") latch = 0
			rest = 0
			for (k = 4; k < 16; k++) rest += s[k]
			printf "F %.1f %d %d %d %d %d %d %.1f\n", t[at] / 1000000, s[0], s[1], s[2], s[3], rest, latch, (t[at + 271] - t[at]) / 1000000
		}
		if (at != n) print "X " n - at " rises left"
	}' $dbg/test_gpio/out
}
# decode without the times
shape() { decode "$@" | awk '{ if ($1 == "F") print $1, $3, $4, $5, $6, $7, $8; else print }' | tr '\n' ';'; }
led() { rig_io /dev/keypad ioctl 0x40084C21 32 u8:$1 u8:0 u16:$2 i32:$3 i32:$4 i32:$5 i32:0 >/dev/null; }
mark
check "a chain board binds, a power fan with flag 0" "insmod /mods/test_board.ko rtc=0 ir=0 led_type=1 power_flag=0 && [ -c /dev/keypad ] && [ -c /dev/pwm-fan2 ]"
sleep 0.2
up=$(shape 1)
check "chain start-up: enable, four 0x82B0, channel 0 at 9825 and 1 off ($up)" "[ '$up' = 'E 0011111111111111;C 82B0 0000000000000000;C 82B0 0000000000000000;C 82B0 0000000000000000;C 82B0 0000001111111111;F 9825 0 9825 0 0 1;' ]"
mark
led 1 2 0 0xFFFFFF64 0
sleep 0.2
f=$(shape)
check "command 1 with 0xFFFFFF64 shifts one frame at once ($f)" "[ '$f' = 'F 9825 0 65500 0 0 1;' ]"
# blinking: slot 1 toggles every 50 ticks of the LED thread
mark
led 3 1 1000 0 0x0000FF64
for i in $(seq 40); do sleep 0.2; [ "$(decode | wc -l)" -ge 2 ] && break; done
led 1 1 0 0xFFFFFF0F 0
sleep 0.2
blink=$(decode | head -n2 | awk '{ printf "%s:%s:%s ", $2, $4, $9 }')
# the thread's tick in ms: 50 ticks and one frame between two blink frames
tick=$(echo "$blink" | awk '{ split($1, a, ":"); split($2, b, ":"); printf "%.2f", (b[1] - a[1] - b[3]) / 50 }')
check "command 3 blinks slot 1 every 50 ticks ($blink, tick $tick ms)" "echo '$blink' | awk '{ split(\$1, a, \":\"); split(\$2, b, \":\"); exit !(a[2] == 0 && b[2] == 65500 && b[1] - a[1] >= 450) }'"
# breathing: one frame a phase; period 1500 is rounded up to 2000, two
# ticks a phase (1500 would give one)
mark
led 5 1 1500 0 0x0000FF64
sleep 1.5
led 1 1 0 0xFFFFFF0F 0
sleep 0.2
breath=$(decode | awk -v tick="$tick" '{ t[NR] = $2; d[NR] = $9 }
	END { n = NR - 1; printf "%d frames, %.2f ticks a phase", n, (t[n] - t[1]) / (n - 1) / tick - d[1] / tick }')
check "command 5 with period 1500 breathes as 2000, two ticks a phase within 10 % ($breath)" "echo '$breath' | awk '{ exit !(\$1 >= 10 && \$3 >= 1.8 && \$3 <= 2.2) }'"
check "power field 2 with flag 0 drives level 0" "rig_io /dev/pwm-fan2 ioctl 0x40084613 16 i32:2 i32:0 i32:0 i32:2 >/dev/null && [ \$(level 11) = 0 ]"
check "power field 1 with flag 0 drives level 1" "rig_io /dev/pwm-fan2 ioctl 0x40084613 16 i32:2 i32:0 i32:0 i32:1 >/dev/null && [ \$(level 11) = 1 ]"
exec 3</dev/keypad
check "the chain board unloads with the keypad held" "ps | grep -q '[5]043_led_blink' && rmmod test_board && ! ps | grep -q '[5]043_led_blink'"
check "the held keypad then gets ENODEV" "rig_io fd:3 read 8 | grep -q '^-1 19 '"
exec 3<&-
check "test_pwm and test_gpio unload" "rmmod test_pwm && rmmod test_gpio"

# trel_pcm's SPI, bit-banged and input services, which no board module
# calls, called by test_pcm against its own controller, lines and handler
tp=$dbg/test_pcm
check "test_pcm loads" "insmod /mods/test_pcm.ko"
check "trel_pcm stays while test_pcm is loaded" "! rmmod trel_pcm"
# "<command>" to a command file of test_pcm, then its result
tpc() { f=$1; shift; echo "$*" >$tp/$f && cat $tp/$f; }
# the kernel log so far: each line ends its record, so the last one shows
# without a message after it
klog() { dmesg; }
spi() { tpc spi "$@"; }
spilog() { cat $tp/spilog; echo >$tp/spilog; }
for cs in 0 1 2 3; do spi take $cs >/dev/null; done
# bus 0x10003: the low 16 bits choose the bus
check "chip select 255 with 0 to 3 taken gives 4" "[ \"\$(spi init 0 0x10003 255 8 1000000 0)\" = 'cs 4' ] && klog | grep -q 'trel_spi_init:name=trel_spi,bus_num=3,cs=4,bits_per_word=8,speed=1000000' && [ \"\$(cat /sys/bus/spi/devices/spi3.4/modalias)\" = spi:trel_spi ]"
check "chip select 255 with 0 to 4 taken gives none, 5 being free" "[ \"\$(spi init 1 3 255 8 1000000 0)\" = null ] && klog | grep -q 'Faild creat spi deice cs Faild.' && [ ! -e /sys/bus/spi/devices/spi3.5 ]"
check "a chip select taken fails at once" "[ \"\$(spi init 1 3 1 8 1000000 0)\" = null ]"
spi free 2 >/dev/null
check "a word size the controller lacks fails the setup and frees the chip select" "[ \"\$(spi init 1 3 2 12 1000000 0)\" = null ] && klog | grep -q 'Faild ctl spi is NULL.' && [ ! -e /sys/bus/spi/devices/spi3.2 ] && [ \"\$(spi init 1 3 2 8 1000000 0)\" = 'cs 2' ]"
check "a free chip select is taken as asked, with the locked-transfer flag" "[ \"\$(spi init 2 3 5 8 2000000 1)\" = 'cs 5' ]"
spilog >/dev/null
# the controller's log: "<cs> <bus locked> <bits>:<speed>:<cs_change>
# w:<bytes>|r:<length> ..." a message
check "a write is one message of one transfer" "[ \"\$(spi write 1 a55a01)\" = 0 ] && [ \"\$(spilog)\" = '2 0 8:1000000:0 w:a55a01' ]"
check "a read is one message of one receive" "[ \"\$(spi read 1 3)\" = '0 a0a1a2' ] && [ \"\$(spilog)\" = '2 0 8:1000000:0 r:3' ]"
check "write and read is one message of the two, the chip select held between" "[ \"\$(spi wr 1 0b0c 2)\" = '0 a0a1' ] && [ \"\$(spilog)\" = '2 0 8:1000000:0 w:0b0c 8:1000000:0 r:2' ]"
check "spi_ctl sets the word size and speed" "[ \"\$(spi ctl 1 16 500000 0)\" = 0 ] && [ \"\$(spi write 1 0102)\" = 0 ] && [ \"\$(spilog)\" = '2 0 16:500000:0 w:0102' ]"
check "spi_ctl with a word size the controller lacks gives -1" "[ \"\$(spi ctl 1 12 500000 0)\" = -1 ] && [ \"\$(spi ctl 1 8 1000000 0)\" = 0 ]"
spilog >/dev/null
check "under the bus lock the locked device's transfer goes through and another's waits for the unlock" "[ \"\$(spi buslock 2 1)\" = 'lock 0 locked 0 other waiting then 0 unlock 0' ] && [ \"\$(spilog)\" = '5 1 8:2000000:0 w:c0de
2 0 8:1000000:0 w:c0de' ]"
check "spi_deinit unregisters the devices" "[ \"\$(spi deinit 0; spi deinit 1; spi deinit 2)\" = '0
0
0' ] && [ ! -e /sys/bus/spi/devices/spi3.4 ] && [ ! -e /sys/bus/spi/devices/spi3.5 ] && [ \"\$(spi take 5)\" = taken ]"
for cs in 0 1 3 5; do spi free $cs >/dev/null; done

# the bit-banged interface: device d on lines 100 + 4d (clock, chip select,
# data to the device, data from it); its log "<d> w|r <addr> <value> cs
# <chip select level at the frame's last bit>"
cps() { tpc cpspi "$@"; }
cplog() { cat $tp/cpspilog; echo >$tp/cpspilog; }
g=$dbg/gpio
# "<label> ) <direction> <level>" of a requested line
line() { grep "gpio-$1 " $g | sed 's/.*|//; s/  */ /g; s/ *$//'; }
check "cpspi_init claims the four lines: three outputs high, the data from the device an input" "[ \"\$(cps init 0 1 8 16)\" = 0 ] && [ \"\$(line 100; line 101; line 102; line 103)\" = 'cpspick ) out hi
cpspics ) out hi
cpspisi ) out hi
cpspiso ) in hi' ]"
check "a write of 0xBEEF to 0x2A reaches the device whole, the chip select up at its last bit" "cps write 0 0x2a 0xbeef >/dev/null && [ \"\$(cplog)\" = '0 w 0x2a 0xbeef cs 1' ]"
check "a read gives it back" "[ \"\$(cps read 0 0x2a)\" = 0xbeef ] && [ \"\$(cplog)\" = '0 r 0x2a 0xbeef cs 1' ]"
check "the clock rests high and the chip select is up after a transaction" "[ \"\$(line 100; line 101)\" = 'cpspick ) out hi
cpspics ) out hi' ]"
cps preset 0 0x05 0x1234 >/dev/null
check "a read of another register, first bit the highest" "[ \"\$(cps read 0 5)\" = 0x1234 ] && cplog >/dev/null"
cps absent 0 1 >/dev/null
check "a device that does not answer reads 0, the chip select up" "[ \"\$(cps read 0 0x2a)\" = 0x0000 ] && klog | grep -q 'getmiso error' && [ \"\$(line 101)\" = 'cpspics ) out hi' ] && [ -z \"\$(cplog)\" ]"
cps absent 0 0 >/dev/null
check "a second interface of other widths" "[ \"\$(cps init 1 1 4 8)\" = 0 ] && cps write 1 0x9 0x4b >/dev/null && [ \"\$(cps read 1 0x9)\" = 0x004b ] && [ \"\$(cplog)\" = '1 w 0x9 0x4b cs 1
1 r 0x9 0x4b cs 1' ]"
# the chip sleeps on every clock edge there, so the other caller would
# come between two edges but for trel_pcm's lock
check "two callers at once on two interfaces never select both" "[ \"\$(cps race 100)\" = 'selected at most 1, frames 100 100, whole 100 100' ]"
check "cpspi_deinit frees the lines" "cps deinit 1 >/dev/null && [ -z \"\$(line 104; line 105; line 106; line 107)\" ]"
cps hold 107 >/dev/null
check "cpspi_init with a line taken fails and frees the others" "[ \"\$(cps init 1 1 8 16)\" != 0 ] && klog | grep -q 'cpspiso alloc fail!' && [ -z \"\$(line 104; line 105; line 106)\" ]"
cps release 107 >/dev/null
check "with it free again the lines are claimed" "[ \"\$(cps init 1 1 8 16)\" = 0 ] && cps deinit 1 >/dev/null && cps deinit 0 >/dev/null && ! grep -q cpspi $g"

# input: test_pcm's handler records "<type> <code> <value>" an event
inp() { tpc input "$@"; }
events() { cat $tp/events | tr '\n' ';'; echo >$tp/events; }
check "input_init with report type 0 gives none" "[ \"\$(inp init 0 30)\" = null ] && klog | grep -q 'Please set test_pcm input input device report type'"
check "input_init refuses a key code past the input core's" "[ \"\$(inp init 0x2 30 768)\" = null ]"
# keys, absolute axes, a scan code, LEDs 8 and 9 and a bell
idev=$(inp init 0x181a 30 48)
s=/sys/class/input/$idev
check "input_init registers its name, identity, parent and capabilities ($idev)" "[ -d $s ] && [ \"\$(cat $s/name; cat $s/phys)\" = 'test_pcm input
test_pcm/input0' ] && [ \"\$(cat $s/id/vendor $s/id/product $s/id/version $s/id/bustype | tr '\n' ' ')\" = 'e3e2 0001 0001 0019 ' ] && [ \"\$(cd $s/capabilities && cat ev key abs msc led snd | tr '\n' ' ')\" = '6001b 1000040000000 3 10 300 2 ' ] && [ \"\$(basename \$(readlink -f $s/device))\" = test_pcm ]"
events >/dev/null
check "a key reported with value 5 is pressed (1), beside an axis and a scan code, all at the sync" "inp report 0x2 30 5 >/dev/null && inp report 0x8 0 123 >/dev/null && inp report 0x10 4 77 >/dev/null && [ -z \"\$(events)\" ] && [ \"\$(inp sync)\" = 0 ] && [ \"\$(events)\" = '1 30 1;3 0 123;4 4 77;0 0 0;' ]"
check "a release, an LED by 0x800, and report type 1 as the sync" "inp report 0x2 30 0 >/dev/null && inp report 0x800 9 1 >/dev/null && inp report 0x1 0 0 >/dev/null && [ \"\$(events)\" = '1 30 0;17 9 1;0 0 0;' ]"
check "report type 0x1000 sends nothing and logs nothing, an unknown type logs" "inp report 0x1000 1 1 >/dev/null && inp report 0x40 1 1 >/dev/null && inp report 0x2 48 1 >/dev/null && inp sync >/dev/null && [ \"\$(events)\" = '1 48 1;0 0 0;' ] && klog | grep -q 'test_pcm input input device 64 not set' && ! klog | grep -q 'input device 4096 not set'"
check "input_deinit unregisters it" "[ \"\$(inp deinit)\" = 0 ] && [ ! -e $s ]"
check "test_pcm unloads" "rmmod test_pcm"

for m in clockchip fanctl keymatrix irblaster ircapture pinctl trel_pcm; do
	check "$m unloads" "rmmod $m"
done
# unsigned modules taint the kernel; nothing else may show
check "dmesg shows no oops or warning" "! dmesg | grep -v 'taint' | grep -qE 'Oops|BUG:|WARNING:|Call Trace'"
echo "rig: tally $ok ok, $bad failing"
poweroff -f
