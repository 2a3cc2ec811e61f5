/* SPDX-License-Identifier: MIT */
/* Stands in for libcrypt.so.1, which a Raspberry Pi's libwiringPi.so needs
 * and a cross sysroot does not have: the scratch wiringPi links against it,
 * so a build against that wiringPi must find it beside it. */
int devconfig_standin_crypt(void) { return 1; }
