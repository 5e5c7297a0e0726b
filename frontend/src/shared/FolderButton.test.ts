import { describe, expect, it } from 'vitest';
import { folderPath } from './FolderButton';

describe('folderPath', () => {
  it.each([
    ['/home/an/.local/share/velmora', '', 'linux', '/home/an/.local/share/velmora'],
    ['/home/an/.local/share/velmora', 'XUAT_FILE', 'linux', '/home/an/.local/share/velmora/XUAT_FILE'],
    ['/srv/velmora/', 'NHAT_KY', 'linux', '/srv/velmora/NHAT_KY'],
    ['C:\\Users\\An\\AppData\\Roaming\\Velmora', 'NHAT_KY', 'windows', 'C:\\Users\\An\\AppData\\Roaming\\Velmora\\NHAT_KY'],
  ])('%s + %j on %s', (dir, sub, os, want) => expect(folderPath(dir, sub, os)).toBe(want));
});
