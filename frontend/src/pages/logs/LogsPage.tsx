import { PageHeader } from '../../shared/PageHeader';

export default function LogsPage() {
  return <PageHeader title="Nhật ký quét" />;
}
