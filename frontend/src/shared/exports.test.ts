import { describe, expect, it } from 'vitest';
import { exportDownloadHref } from './exports';

describe('exportDownloadHref', () => {
  it.each([
    ['/root/DU_LIEU/XUAT_FILE/hooks_2026-12-16.csv', '/exports/hooks_2026-12-16.csv'],
    ['C:\\Users\\ban\\DU_LIEU\\XUAT_FILE\\mẹo hay.md', '/exports/m%E1%BA%B9o%20hay.md'],
    ['/root/DU_LIEU/XUAT_FILE/a#b?.csv', '/exports/a%23b%3F.csv'],
    ['/home/ban/Tài liệu/hooks.csv', null],
    ['/root/DU_LIEU/XUAT_FILE/sub/hooks.csv', null],
    ['/root/DU_LIEU/XUAT_FILE/.hidden', null],
    ['/root/DU_LIEU/XUAT_FILE/', null],
    ['hooks.csv', null],
  ])('%s → %s', (path, href) => {
    expect(exportDownloadHref(path)).toBe(href);
  });
});
