# text_painted.py FILE.ppm: "yes" when the picture looks like dark text on a light
# control (enough dark pixels, a third of it light), else what it holds.
import sys

data = open(sys.argv[1], 'rb').read()
head = data.split(b'\n', 3)
w, h = map(int, head[1].split())
px = head[3]
dark = light = 0
for i in range(0, w * h * 3, 3):
    g = (px[i] + px[i + 1] + px[i + 2]) / 3
    dark += g < 110
    light += g > 200
print('yes' if dark >= 40 and light >= w * h // 3 else f'no: {dark} dark, {light} light of {w * h}')
