#!/bin/sh
# The device lab machine's first process: modules, the host's root under a
# tmpfs overlay, the shared results folder at its host path, the command in a
# chroot of that root, then power-off. What the host reads back: status (last,
# so its presence means the rest is complete), output.log and kernel.log.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

say() { echo "vmlab-init: $*" > /dev/console; }
halt() { sync; poweroff -f; reboot -f; }

udcs=1
for word in $(cat /proc/cmdline); do
    case $word in yrlab.udcs=*) udcs=${word#yrlab.udcs=} ;; esac
done
while read -r m; do
    case $m in
        dummy_hcd) insmod /modules/$m.ko num=$udcs ;;
        *) insmod /modules/$m.ko ;;
    esac || say "insmod $m failed"
done < /modules/order
mount -t configfs configfs /sys/kernel/config

mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=loose,ro hostroot /lower \
    || { say "the host's root cannot be mounted"; halt; }
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /share \
    || { say "the shared folder cannot be mounted"; halt; }
. /share/lab.conf
mount -t tmpfs -o mode=755 tmpfs /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work /root \
    || { say "overlay over the host's root failed"; halt; }
mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
mount -t configfs configfs /root/sys/kernel/config
mount -t devtmpfs devtmpfs /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts devpts /root/dev/pts
mount -t tmpfs tmpfs /root/dev/shm
mount -t tmpfs -o mode=755 tmpfs /root/run
mkdir -p /root/run/lock /root/run/user
mkdir -p "/root$LAB_OUT"
mount --move /share "/root$LAB_OUT"

( chroot /root "$LAB_OUT/command"; echo $? > /upper/status ) 2>&1 | tee "/root$LAB_OUT/output.log"
dmesg > "/root$LAB_OUT/kernel.log"
cp /upper/status "/root$LAB_OUT/status" 2>/dev/null
sync
umount "/root$LAB_OUT"
halt
